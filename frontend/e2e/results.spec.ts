import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { startHarness, type FakeBackend, type Harness, type Replies } from "./harness";

let env: Harness;
before(async () => {
  env = await startHarness();
});
after(async () => {
  await env.close();
});

const IMAGES = [
  "https://a.test/logo/banner.png",
  "https://a.test/img/site-logo.png",
  "https://a.test/img/photo.JPEG?x=1",
  "https://a.test/img/raw",
  "https://a.test/img/b.png",
];

async function withResults(images = IMAGES, replies: Replies = {}) {
  const opened = await env.open({ replies });
  await opened.backend.emit("extract-complete", images);
  await opened.page.getByTestId("gallery").waitFor();
  return opened;
}

const countLine = (page: Page) => page.getByTestId("count-line").textContent();

describe("filters", () => {
  it("search file names only and count shown of total", async () => {
    const { page } = await withResults();
    await page.getByPlaceholder("Search URL, name, size...").fill("LOGO");
    assert.equal(await countLine(page), "1 of 5 images");
    assert.equal(await page.locator(".card-name").first().textContent(), "site-logo.png");
    await page.getByRole("button", { name: "× Clear filters" }).click();
    assert.equal(await countLine(page), "5 images");
  });

  it("offer chips only for types present, with counts over the whole list", async () => {
    const { page } = await withResults();
    const chips = await page
      .getByRole("group", { name: "File type" })
      .getByRole("button")
      .allTextContents();
    assert.deepEqual(chips, ["All5", "JPG1", "PNG3", "Other1"]);
  });

  it("give way to No images match filters, whose link clears them but keeps the sort", async () => {
    const { page } = await withResults();
    await page.getByRole("button", { name: "A→Z" }).click();
    await page.getByPlaceholder("Search URL, name, size...").fill("nothing-like-this");
    await page.getByTestId("no-match").waitFor();
    await page.getByRole("button", { name: "Clear all filters" }).click();
    assert.equal(await countLine(page), "5 images");
    assert.equal(
      await page.getByRole("button", { name: "A→Z" }).getAttribute("aria-pressed"),
      "true",
    );
  });
});

describe("selection", () => {
  it("selects every image, hidden ones included, when a type filter is active", async () => {
    const { page } = await withResults();
    await page.getByRole("button", { name: /^PNG/ }).click();
    await page.getByRole("button", { name: "Select all" }).click();
    assert.equal(await page.getByRole("button", { name: "Download 5" }).count(), 1);
    assert.equal(
      await page.getByRole("button", { name: "Select all" }).getAttribute("aria-pressed"),
      "true",
    );
    await page.getByRole("button", { name: "Deselect" }).click();
    assert.equal(await page.getByRole("button", { name: "Download selected" }).isDisabled(), true);
  });

  it("toggles a card by a click on the card or its check box", async () => {
    const { page } = await withResults();
    await page.getByTestId("card").first().click();
    await page.getByRole("checkbox", { name: "Select b.png" }).click();
    assert.equal(await page.getByRole("button", { name: "Download 2" }).count(), 1);
  });
});

describe("exports", () => {
  async function exportEntry(page: Page, label: string) {
    await page.getByRole("button", { name: "Export" }).click();
    await page.getByRole("menuitem", { name: new RegExp(label) }).click();
  }

  async function selectThree(page: Page) {
    for (const n of [0, 1, 4]) await page.getByTestId("card").nth(n).click();
  }

  it("copies the selection as lines without a trailing line feed", async () => {
    const { page, backend } = await withResults();
    await selectThree(page);
    await exportEntry(page, "Copy URLs");
    await page.getByText("Copied 3 URLs to clipboard").waitFor();
    assert.deepEqual(await backend.calls("copy_to_clipboard"), [
      { text: [IMAGES[0], IMAGES[1], IMAGES[4]].join("\n") },
    ]);
  });

  it("saves TXT and CSV lists and shows nothing when the dialog is cancelled", async () => {
    const { page, backend } = await withResults(IMAGES, {
      save_url_list: [{ ok: null }, { err: "Cancelled" }],
      save_urls_csv: { ok: null },
    });
    await selectThree(page);
    await exportEntry(page, "URLs as TXT");
    await page.getByText("URL list saved as TXT").waitFor();
    await exportEntry(page, "URLs as CSV");
    await page.getByText("URL list saved as CSV").waitFor();
    await page.clock.runFor(3100);
    await exportEntry(page, "URLs as TXT");
    await page.clock.runFor(50);
    assert.equal(await page.locator(".toast").count(), 0);
    assert.equal((await backend.calls("save_url_list")).length, 2);
    assert.deepEqual((await backend.calls("save_urls_csv"))[0], {
      images: [IMAGES[0], IMAGES[1], IMAGES[4]],
    });
  });

  it("closes the menu on a press outside without running an entry", async () => {
    const { page, backend } = await withResults();
    await selectThree(page);
    await page.getByRole("button", { name: "Export" }).click();
    await page.getByTestId("count-line").click();
    assert.equal(await page.getByRole("menu").count(), 0);
    const calls = await Promise.all(
      ["copy_to_clipboard", "save_url_list", "save_urls_csv"].map((c) => backend.calls(c)),
    );
    assert.deepEqual(calls.flat(), []);
  });
});

describe("duplicate removal", () => {
  it("is disabled with a single image", async () => {
    const { page } = await withResults(IMAGES.slice(0, 1));
    assert.equal(await page.getByRole("button", { name: "Remove duplicates" }).isDisabled(), true);
  });

  it("reports removed duplicates and clears the selection", async () => {
    const twins = [
      "https://a.test/x.png?w=100",
      "https://a.test/x.png?w=200",
      "https://a.test/y.png",
    ];
    const { page, backend } = await withResults(twins, { hash_images: { hold: true } });
    await page.getByTestId("card").first().click();
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByTestId("scan-box").waitFor();
    await backend.emit("hash-progress", { done: 1, total: 3 });
    await page.getByText("1/3").waitFor();
    await backendRelease(backend, ["AAAAAAAAAAA", "AAAAAAAAAAA", "__________8"]);
    await page.getByText(/^Removed 1 duplicate — kept largest$/).waitFor();
    assert.equal(await page.getByRole("button", { name: "Download selected" }).count(), 1);
  });

  it("leaves a newer extraction's list alone when it finishes late", async () => {
    const twins = ["https://a.test/x.png", "https://a.test/x.png"];
    const { page, backend } = await withResults(twins, { hash_images: { hold: true } });
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByPlaceholder("Paste a URL to extract images...").fill("b.test");
    await page.keyboard.press("Enter");
    await backend.emit("extract-complete", [
      "https://b.test/1.png",
      "https://b.test/1.png",
      "https://b.test/2.png",
    ]);
    await backendRelease(backend, [null, null]);
    await page.clock.runFor(50);
    assert.equal(await countLine(page), "3 images");
    assert.equal(await page.locator(".toast", { hasText: /duplicate/ }).count(), 0);
  });
});

async function backendRelease(backend: FakeBackend, hashes: (string | null)[]) {
  while ((await backend.heldCount("hash_images")) === 0)
    await new Promise((r) => setTimeout(r, 20));
  await backend.release("hash_images", { ok: hashes });
}

describe("sidebar", () => {
  it("follows the window across 768 pixels and offers Show filters when closed", async () => {
    const { page } = await withResults();
    const sidebar = page.getByTestId("sidebar");
    assert.match((await sidebar.getAttribute("class")) ?? "", /open/);
    await page.getByRole("button", { name: "Hide panel" }).click();
    await page.getByRole("button", { name: "Show filters" }).click();
    assert.match((await sidebar.getAttribute("class")) ?? "", /open/);
    await page.setViewportSize({ width: 720, height: 800 });
    await page.getByRole("button", { name: "Show filters" }).waitFor();
    assert.doesNotMatch((await sidebar.getAttribute("class")) ?? "", /open/);
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.waitForFunction(() =>
      document.querySelector("[data-testid=sidebar]")?.classList.contains("open"),
    );
  });
});
