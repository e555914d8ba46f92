import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { nextFrame, startHarness, type FakeBackend, type Harness, type Replies } from "./harness";

let env: Harness;
before(async () => {
  env = await startHarness();
});
after(async () => {
  await env.close();
});

const IMAGES = Array.from({ length: 10 }, (_, i) => `https://cdn.example/p/${i + 1}.jpg`);

/** Opens the page with a finished extraction of IMAGES, all of them selected. */
async function withResult(replies: Replies): Promise<{ page: Page; backend: FakeBackend }> {
  const { page, backend } = await env.open({ replies });
  await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
  await page.keyboard.press("Enter");
  await backend.emit("extract-complete", IMAGES);
  await page.getByText("Found 10 images").waitFor();
  // Lets the extraction's toast expire, so each test sees only the toasts it causes.
  await page.clock.runFor(3100);
  await page.getByRole("button", { name: "Select all" }).click();
  return { page, backend };
}

const toasts = (page: Page) => page.locator(".toast-message").allTextContents();
const consoleText = (page: Page) => page.getByTestId("console-body").innerText();

async function openZipEntry(page: Page) {
  await page.getByRole("button", { name: "Export" }).click();
  await page.getByRole("menuitem", { name: /Download as ZIP/ }).click();
}

describe("folder download", () => {
  it("logs each image, shows progress, toasts the totals and returns to the extraction", async () => {
    const { page, backend } = await withResult({
      pick_download_folder: { ok: "/home/u/Pictures" },
    });
    await page.getByRole("button", { name: "Download 10" }).click();
    await page.getByText("Downloading 10 images to: /home/u/Pictures").waitFor();
    assert.deepEqual(await backend.calls("start_download"), [
      { images: IMAGES, folder: "/home/u/Pictures" },
    ]);
    assert.equal(await page.getByRole("button", { name: "Download 10" }).isDisabled(), true);

    await backend.emitMany([
      {
        event: "download-progress",
        payload: { current: 1, total: 10, filename: "0001_1.jpg", status: "skipped" },
      },
      {
        event: "download-progress",
        payload: { current: 2, total: 10, filename: "0002_2.jpg", status: "done" },
      },
      {
        event: "download-progress",
        payload: { current: 3, total: 10, filename: "0003_3.jpg", status: "done" },
      },
    ]);
    await nextFrame(page);
    assert.match(
      await page.getByTestId("status-bar").innerText(),
      /Working\s*·\s*Downloading 3\/10\.\.\./i,
    );
    assert.equal(await page.locator(".progress-figure").innerText(), "30%");
    await backend.emit("download-progress", {
      current: 4,
      total: 10,
      filename: "0004_4.jpg",
      status: "failed",
    });
    await nextFrame(page);
    assert.equal(
      await consoleText(page),
      [
        "Downloading 10 images to: /home/u/Pictures",
        "  [2/10] 0002_2.jpg",
        "  [3/10] 0003_3.jpg",
        "  [4/10] FAIL: 0004_4.jpg",
      ].join("\n"),
    );

    await backend.emit("download-complete", { downloaded: 8, failed: 2, skipped: 0 });
    await page.getByText("Downloaded 8 images (2 failed)").waitFor();
    assert.equal(await consoleText(page), "Extracting from: https://example.com");
    assert.match(await page.getByTestId("status-bar").innerText(), /Done — 10 images found/);
  });

  it("changes nothing when the folder dialog is cancelled", async () => {
    const { page, backend } = await withResult({ pick_download_folder: { ok: null } });
    await page.getByRole("button", { name: "Download 10" }).click();
    await nextFrame(page);
    assert.equal((await backend.calls("pick_download_folder")).length, 1);
    assert.deepEqual(await backend.calls("start_download"), []);
    assert.deepEqual(await toasts(page), []);
    assert.equal(await page.getByTestId("progress-block").count(), 0);
  });

  for (const [what, replies] of [
    ["the folder dialog", { pick_download_folder: { err: "No display to show the dialog on" } }],
    [
      "the download",
      {
        pick_download_folder: { ok: "/x" },
        start_download: { err: "No display to show the dialog on" },
      },
    ],
  ] as const) {
    it(`toasts a failure of ${what} and is idle again`, async () => {
      const { page } = await withResult(replies);
      await page.getByRole("button", { name: "Download 10" }).click();
      await page.getByText("Download error: No display to show the dialog on").waitFor();
      await nextFrame(page);
      assert.equal(await page.getByTestId("progress-block").count(), 0);
      assert.equal(await page.getByRole("button", { name: "Download 10" }).isEnabled(), true);
    });
  }

  it("keeps the totals of a download stopped by the Stop button out of the toasts", async () => {
    const { page, backend } = await withResult({ pick_download_folder: { ok: "/x" } });
    await page.getByRole("button", { name: "Download 10" }).click();
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("button", { name: "Download 10" }).waitFor();
    await backend.emit("download-progress", {
      current: 1,
      total: 10,
      filename: "0001_1.jpg",
      status: "done",
    });
    await backend.emit("download-complete", { downloaded: 10, failed: 0, skipped: 0 });
    await nextFrame(page);
    assert.deepEqual(await toasts(page), []);
    assert.match(await consoleText(page), /Done! Downloaded: 10 \| Failed: 0 \| Skipped: 0$/);
  });
});

describe("ZIP download", () => {
  it("packages the selection and toasts a download without failures without a parenthesis", async () => {
    const { page, backend } = await withResult({ pick_zip_save_path: { ok: "/tmp/p.zip" } });
    await openZipEntry(page);
    await page.getByText("Packaging 10 images into: /tmp/p.zip").waitFor();
    assert.deepEqual(await backend.calls("download_as_zip"), [
      { images: IMAGES, zipPath: "/tmp/p.zip" },
    ]);
    await backend.emit("download-complete", { downloaded: 10, failed: 0, skipped: 0 });
    await page.getByText("Downloaded 10 images", { exact: true }).waitFor();
  });

  it("changes nothing when the save dialog is cancelled", async () => {
    const { page, backend } = await withResult({ pick_zip_save_path: { ok: null } });
    await openZipEntry(page);
    await nextFrame(page);
    assert.deepEqual(await backend.calls("download_as_zip"), []);
    assert.deepEqual(await toasts(page), []);
  });

  it("toasts a failed start as a ZIP error", async () => {
    const { page } = await withResult({
      pick_zip_save_path: { ok: "/tmp/p.zip" },
      download_as_zip: { err: "download already running" },
    });
    await openZipEntry(page);
    await page.getByText("ZIP error: download already running").waitFor();
  });

  it("leaves the downloading state when the archive cannot be created", async () => {
    const { page, backend } = await withResult({ pick_zip_save_path: { ok: "/nope/p.zip" } });
    await openZipEntry(page);
    await page.getByTestId("progress-block").waitFor();
    await backend.emit("download-error", "Cannot create zip: No such file or directory");
    await page.getByText("ZIP error: Cannot create zip: No such file or directory").waitFor();
    await nextFrame(page);
    assert.equal(await page.getByTestId("progress-block").count(), 0);
    assert.doesNotMatch(await page.getByTestId("status-bar").innerText(), /Working/i);
    assert.equal(await page.getByRole("button", { name: "Download 10" }).isEnabled(), true);
  });

  it("reports an archive that cannot be finished as an error, not as a success", async () => {
    const { page, backend } = await withResult({ pick_zip_save_path: { ok: "/tmp/p.zip" } });
    await openZipEntry(page);
    await backend.emit("download-error", "Finalize zip: No space left on device");
    await backend.emit("download-complete", { downloaded: 10, failed: 0, skipped: 0 });
    await nextFrame(page);
    assert.deepEqual(await toasts(page), ["ZIP error: Finalize zip: No space left on device"]);
  });
});
