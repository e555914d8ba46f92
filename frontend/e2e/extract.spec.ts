import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { startHarness, nextFrame, type Harness } from "./harness";

let env: Harness;
before(async () => {
  env = await startHarness();
});
after(async () => {
  await env.close();
});

const field = (page: Page) => page.getByPlaceholder("Paste a URL to extract images...");
const progress = (message: string, page = 1, total_pages = 3) => ({
  page,
  total_pages,
  new_images: 0,
  total_images: 0,
  message,
});

describe("starting an extraction", () => {
  it("puts https:// before a bare host on Enter and shows the completed address", async () => {
    const { page, backend } = await env.open();
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    assert.deepEqual(await backend.calls("start_extraction"), [
      { url: "https://example.com", maxPages: 3, maxImagesPerPage: 100, headless: false },
    ]);
    assert.equal(await field(page).inputValue(), "https://example.com");
    await page.getByTestId("loading-screen").waitFor();
    assert.equal(
      await page.locator(".console-line").first().textContent(),
      "Extracting from: https://example.com",
    );
  });

  it("trims an address with its own http:// scheme and passes the limits and browser switch", async () => {
    const { page, backend } = await env.open();
    await field(page).fill("  http://example.com/gallery  ");
    await page.getByRole("button", { name: "More: Pages to scan" }).click();
    await page.getByRole("button", { name: "Fewer: Images per page" }).click();
    await page.getByRole("switch", { name: "Show browser" }).click();
    await page.getByRole("button", { name: "Extract" }).click();
    assert.deepEqual(await backend.calls("start_extraction"), [
      { url: "http://example.com/gallery", maxPages: 4, maxImagesPerPage: 90, headless: true },
    ]);
  });

  it("does nothing for a field of blanks", async () => {
    const { page, backend } = await env.open();
    await field(page).fill("   ");
    assert.equal(await page.getByRole("button", { name: "Extract" }).isDisabled(), true);
    await field(page).press("Enter");
    assert.equal((await backend.calls("start_extraction")).length, 0);
  });

  it("shows the failure of the start command in the results and the log", async () => {
    const { page } = await env.open({
      replies: { start_extraction: { err: "No supported browser found" } },
    });
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    const screen = page.getByTestId("error-screen");
    await screen.waitFor();
    assert.match(
      (await screen.textContent()) ?? "",
      /Extraction failed.*No supported browser found/,
    );
    assert.equal(
      await page.locator(".console-line").last().textContent(),
      "Error: No supported browser found",
    );
  });
});

describe("steppers", () => {
  it("stop at their bounds", async () => {
    const { page } = await env.open();
    const pagesDown = page.getByRole("button", { name: "Fewer: Pages to scan" });
    const pagesUp = page.getByRole("button", { name: "More: Pages to scan" });
    await pagesDown.click();
    await pagesDown.click();
    assert.equal(await pagesDown.isDisabled(), true);
    for (let i = 0; i < 49; i++) await pagesUp.click();
    assert.equal(await pagesUp.isDisabled(), true);
    assert.equal(
      await page.getByRole("group", { name: "Pages to scan" }).locator("output").textContent(),
      "50",
    );

    const imagesDown = page.getByRole("button", { name: "Fewer: Images per page" });
    for (let i = 0; i < 9; i++) await imagesDown.click();
    assert.equal(await imagesDown.isDisabled(), true);
    assert.equal(
      await page.getByRole("group", { name: "Images per page" }).locator("output").textContent(),
      "10",
    );
  });

  it("are locked while an extraction runs", async () => {
    const { page } = await env.open();
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    assert.equal(
      await page.getByRole("button", { name: "More: Pages to scan" }).isDisabled(),
      true,
    );
    assert.equal(await page.getByRole("switch", { name: "Show browser" }).isDisabled(), true);
  });
});

describe("progress and console", () => {
  it("shows the latest message and percentage, and keeps the figure for a report without a page total", async () => {
    const { page, backend } = await env.open();
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    await backend.emit("extract-progress", progress("Scanning page 1/4", 1, 4));
    const block = page.getByTestId("progress-block");
    await nextFrame(page);
    assert.equal(await block.locator(".progress-figure").textContent(), "25%");
    await backend.emit("extract-progress", progress("Waiting for page", 0, 0));
    await nextFrame(page);
    assert.equal(await block.locator(".progress-message").textContent(), "Waiting for page");
    assert.equal(await block.locator(".progress-figure").textContent(), "25%");
    assert.match((await page.getByTestId("status-bar").textContent()) ?? "", /Waiting for page/);
  });

  it("holds 500 of 600 lines, draws the last 200 and follows the end", async () => {
    const { page, backend } = await env.open();
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    await backend.emitMany(
      Array.from({ length: 599 }, (_, i) => ({
        event: "extract-progress",
        payload: progress(`line ${i + 1}`),
      })),
    );
    await nextFrame(page);
    assert.equal(await page.getByTestId("console-count").textContent(), "500");
    const lines = page.locator(".console-line");
    assert.equal(await lines.count(), 200);
    assert.equal(await lines.last().textContent(), "line 599");
    assert.equal(await lines.first().textContent(), "line 400");
    const atEnd = await page
      .getByTestId("console-body")
      .evaluate((el) => Math.abs(el.scrollHeight - el.clientHeight - el.scrollTop) < 2);
    assert.equal(atEnd, true);
  });

  it("opens by itself when work starts and resizes between 80 and 400 pixels", async () => {
    const { page } = await env.open();
    assert.equal(await page.getByTestId("console-body").count(), 0);
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    const body = page.getByTestId("console-body");
    const handle = page.getByRole("separator", { name: "Resize console" });
    const box = await handle.boundingBox();
    assert.ok(box);
    const drag = async (dy: number) => {
      const b = await handle.boundingBox();
      assert.ok(b);
      await page.mouse.move(b.x + 100, b.y + 1);
      await page.mouse.down();
      await page.mouse.move(b.x + 100, b.y + 1 + dy, { steps: 4 });
      await page.mouse.up();
      return (await body.boundingBox())?.height;
    };
    assert.equal(await drag(-100), 280);
    assert.equal(await drag(-500), 400);
    assert.equal(await drag(600), 80);
  });
});

describe("completion and stop", () => {
  it("announces the images, records the site once and shows the total", async () => {
    const { page, backend } = await env.open();
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    const images = Array.from({ length: 42 }, (_, i) => `https://example.com/${i}.png`);
    await backend.emit("extract-complete", images);
    await page.getByText("Found 42 images").waitFor();
    assert.match(
      (await page.getByTestId("status-bar").textContent()) ?? "",
      /Done — 42 images found/,
    );
    assert.equal(await page.getByTestId("image-count").textContent(), "42");
    assert.deepEqual(await backend.calls("record_extraction"), [
      { url: "https://example.com", imageCount: 42 },
    ]);
  });

  it("gives neither toast nor record for an empty result, and shows No images found", async () => {
    const { page, backend } = await env.open();
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    await backend.emit("extract-complete", []);
    await page.getByTestId("empty-screen").waitFor();
    assert.equal(await page.locator(".toast").count(), 0);
    assert.equal((await backend.calls("record_extraction")).length, 0);
  });

  it("stops to Stopped with an empty list, and a late result brings no toast", async () => {
    const { page, backend } = await env.open();
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("button", { name: "Extract" }).waitFor();
    assert.equal((await backend.calls("stop_extraction")).length, 1);
    assert.match((await page.getByTestId("status-bar").textContent()) ?? "", /Stopped/);
    assert.equal(await page.getByTestId("idle-screen").count(), 1);
    await backend.emit("extract-complete", ["https://example.com/late.png"]);
    await page.clock.runFor(100);
    assert.equal(await page.locator(".toast").count(), 0);
  });

  it("keeps extracting when the stop command fails", async () => {
    const { page } = await env.open({ replies: { stop_extraction: { err: "busy" } } });
    await field(page).fill("example.com");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.clock.runFor(100);
    assert.equal(await page.getByRole("button", { name: "Stop" }).count(), 1);
  });
});
