import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import {
  nextFrame,
  shot,
  startHarness,
  type FakeBackend,
  type Harness,
  type Replies,
} from "./harness";

let env: Harness;
before(async () => {
  env = await startHarness();
});
after(async () => {
  await env.close();
});

const IMAGES = Array.from({ length: 5 }, (_, i) => `https://cdn.example/p/${i + 1}.jpg`);
const INVALID =
  "Invalid file name pattern: unknown token {size}; use {name}, {ext}, {n}, {n:000}, {host} or {date}";

async function withResult(
  replies: Replies,
  initScript?: string,
): Promise<{ page: Page; backend: FakeBackend }> {
  const { page, backend } = await env.open({ replies, initScript });
  await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
  await page.keyboard.press("Enter");
  await backend.emit("extract-complete", IMAGES);
  await page.getByText("Found 5 images").waitFor();
  await page.clock.runFor(3100);
  await page.getByRole("button", { name: "Select all" }).click();
  return { page, backend };
}

const stored = (page: Page) =>
  page.evaluate(() => [
    localStorage.getItem("glimmerdock-name-pattern"),
    localStorage.getItem("glimmerdock-if-exists"),
    localStorage.getItem("glimmerdock-pause-ms"),
  ]);

const toasts = (page: Page) => page.locator(".toast-message").allTextContents();

describe("saving settings", () => {
  it("previews the first three names from the back end and remembers a pattern it accepts", async () => {
    const { page, backend } = await withResult({
      preview_file_names: [
        { ok: ["0001_1.jpg", "0002_2.jpg", "0003_3.jpg"] },
        { ok: ["cdn.example-001.jpg", "cdn.example-002.jpg", "cdn.example-003.jpg"] },
      ],
    });
    await page.getByRole("tab", { name: "Settings" }).click();
    const preview = page.getByRole("list", { name: "File name preview" });
    await preview.getByText("0003_3.jpg").waitFor();
    await page.getByLabel("File names").fill("{host}-{n:000}.{ext}");
    await preview.getByText("cdn.example-003.jpg").waitFor();
    assert.deepEqual(await preview.getByRole("listitem").allTextContents(), [
      "cdn.example-001.jpg",
      "cdn.example-002.jpg",
      "cdn.example-003.jpg",
    ]);
    assert.deepEqual(await backend.calls("preview_file_names"), [
      { images: IMAGES.slice(0, 3) },
      { images: IMAGES.slice(0, 3), namePattern: "{host}-{n:000}.{ext}" },
    ]);
    assert.deepEqual(await stored(page), ["{host}-{n:000}.{ext}", null, null]);
    await shot(page, "settings-saving");
  });

  it("refuses a pattern the back end rejects, with its message, and keeps the last good one", async () => {
    const { page } = await withResult(
      { preview_file_names: [{ ok: ["a-1.jpg"] }, { err: INVALID }, { ok: ["a-1.jpg"] }] },
      `localStorage.setItem("glimmerdock-name-pattern", "a-{n}")`,
    );
    await page.getByRole("tab", { name: "Settings" }).click();
    const field = page.getByLabel("File names");
    assert.equal(await field.inputValue(), "a-{n}");
    await field.fill("{size}");
    await page.getByText(INVALID).waitFor();
    assert.equal(await field.getAttribute("aria-invalid"), "true");
    assert.deepEqual(await stored(page), ["a-{n}", null, null]);
    await page.getByLabel("If a file exists").focus();
    await page.getByText("a-1.jpg").waitFor();
    assert.equal(await field.inputValue(), "a-{n}");
  });

  it("sends the remembered settings with each download and only what differs from the default", async () => {
    const { page, backend } = await withResult(
      {
        pick_download_folder: { ok: "/home/u/Pictures" },
        pick_zip_save_path: { ok: "/tmp/p.zip" },
        preview_file_names: { ok: [] },
      },
      `localStorage.setItem("glimmerdock-name-pattern", "{host}-{n:000}.{ext}")`,
    );
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByLabel("If a file exists").selectOption("keep_both");
    await page.getByLabel("Pause between downloads").fill("1.5");
    assert.deepEqual(await stored(page), ["{host}-{n:000}.{ext}", "keep_both", "1500"]);

    await page.getByRole("tab", { name: "Extract" }).click();
    await page.getByRole("button", { name: "Download 5" }).click();
    await page.getByText("Downloading 5 images to: /home/u/Pictures").waitFor();
    await backend.emit("download-complete", { downloaded: 5, failed: 0, skipped: 0 });
    await page.getByRole("button", { name: "Export" }).click();
    await page.getByRole("menuitem", { name: /Download as ZIP/ }).click();
    await page.getByText("Packaging 5 images into: /tmp/p.zip").waitFor();
    await backend.emit("download-complete", { downloaded: 5, failed: 0, skipped: 0 });
    await page.getByRole("button", { name: "Export" }).click();
    await page.getByRole("menuitem", { name: /URLs as CSV/ }).click();

    const pattern = "{host}-{n:000}.{ext}";
    assert.deepEqual(await backend.calls("start_download"), [
      {
        images: IMAGES,
        folder: "/home/u/Pictures",
        namePattern: pattern,
        ifExists: "keep_both",
        pauseMs: 1500,
      },
    ]);
    assert.deepEqual(await backend.calls("download_as_zip"), [
      { images: IMAGES, zipPath: "/tmp/p.zip", namePattern: pattern, pauseMs: 1500 },
    ]);
    assert.deepEqual(await backend.calls("save_urls_csv"), [
      { images: IMAGES, namePattern: pattern },
    ]);
  });

  it("sends the connection settings and counts images handled out of list order", async () => {
    const { page, backend } = await withResult({
      pick_download_folder: { ok: "/d" },
      preview_file_names: { ok: [] },
    });
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByLabel("Connections").selectOption("6");
    await page.getByLabel("Per site").selectOption("3");
    assert.deepEqual(
      await page.evaluate(() => [
        localStorage.getItem("glimmerdock-connections"),
        localStorage.getItem("glimmerdock-per-host"),
      ]),
      ["6", "3"],
    );
    await page.getByRole("tab", { name: "Extract" }).click();
    await page.getByRole("button", { name: "Download 5" }).click();
    await page.getByText("Downloading 5 images to: /d").waitFor();
    assert.deepEqual(await backend.calls("start_download"), [
      { images: IMAGES, folder: "/d", connections: 6, perHost: 3 },
    ]);
    await backend.emitMany([
      {
        event: "download-progress",
        payload: { current: 4, total: 5, filename: "0004_4.jpg", status: "done" },
      },
      {
        event: "download-progress",
        payload: { current: 2, total: 5, filename: "0002_2.jpg", status: "done" },
      },
    ]);
    await nextFrame(page);
    assert.match(
      await page.getByTestId("status-bar").innerText(),
      /Working\s*·\s*Downloading 2 of 5\.\.\./i,
    );
    assert.equal(await page.locator(".progress-figure").innerText(), "40%");
  });

  it("keeps a stored value that is not one of the choices out of the commands", async () => {
    const { page, backend } = await withResult(
      { pick_download_folder: { ok: "/d" } },
      `localStorage.setItem("glimmerdock-if-exists", "replace");
       localStorage.setItem("glimmerdock-pause-ms", "99999");
       localStorage.setItem("glimmerdock-connections", "17");
       localStorage.setItem("glimmerdock-per-host", "0");`,
    );
    await page.getByRole("button", { name: "Download 5" }).click();
    await page.getByText("Downloading 5 images to: /d").waitFor();
    assert.deepEqual(await backend.calls("start_download"), [{ images: IMAGES, folder: "/d" }]);
  });
});

describe("download endings", () => {
  it("toasts a folder download's whole failure as a download error and resets", async () => {
    const { page, backend } = await withResult({ pick_download_folder: { ok: "/d" } });
    await page.getByRole("button", { name: "Download 5" }).click();
    await page.getByTestId("progress-block").waitFor();
    await backend.emit("download-error", "Create download client: out of memory");
    await page.getByText("Download error: Create download client: out of memory").waitFor();
    await nextFrame(page);
    assert.equal(await page.getByTestId("progress-block").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Download 5" }).isEnabled(), true);
  });

  it("shows the run's console lines and counts skipped files in the toast", async () => {
    const { page, backend } = await withResult({ pick_download_folder: { ok: "/d" } });
    await page.getByRole("button", { name: "Download 5" }).click();
    await backend.emitMany([
      { event: "download-log", payload: "Waiting 4 s: the server asked to slow down (429)" },
      {
        event: "download-progress",
        payload: { current: 1, total: 5, filename: "0001_1.jpg", status: "done" },
      },
      { event: "download-log", payload: "  [2/5] FAIL: 0002_2.jpg (the folder no longer exists)" },
    ]);
    await nextFrame(page);
    assert.equal(
      await page.getByTestId("console-body").innerText(),
      [
        "Downloading 5 images to: /d",
        "Waiting 4 s: the server asked to slow down (429)",
        "  [1/5] 0001_1.jpg",
        "  [2/5] FAIL: 0002_2.jpg (the folder no longer exists)",
      ].join("\n"),
    );
    await backend.emit("download-complete", { downloaded: 1, failed: 1, skipped: 3 });
    await page.getByText("Downloaded 1 images (1 failed, 3 skipped)").waitFor();
    assert.deepEqual(await toasts(page), ["Downloaded 1 images (1 failed, 3 skipped)"]);
  });
});
