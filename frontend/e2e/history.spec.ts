import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { nextFrame, shot, startHarness, type Harness } from "./harness";

let env: Harness;
before(async () => {
  env = await startHarness();
});
after(async () => {
  await env.close();
});

const pageSeconds = (page: Page) => page.evaluate(() => Math.floor(Date.now() / 1000));

async function showHistory(page: Page) {
  await page.getByRole("tab", { name: "History" }).click();
}

function rowTexts(page: Page) {
  return page
    .locator(".history-row")
    .evaluateAll((rows) =>
      rows.map((row) =>
        [".history-host", ".history-path", ".history-count", ".history-age"].map(
          (part) => row.querySelector(part)?.textContent ?? "",
        ),
      ),
    );
}

describe("history view", () => {
  it("shows the empty screen when the history cannot be read", async () => {
    const { page } = await env.open({ replies: { get_history: { err: "boom" } } });
    await showHistory(page);
    await page.getByRole("heading", { name: "No History Yet" }).waitFor();
    await page
      .getByText("URLs you extract images from will appear here for quick access.")
      .waitFor();
    await shot(page, "history-empty-light");
  });

  it("lists host, path, image count and age of every entry, newest first", async () => {
    const { page, backend } = await env.open({ replies: { get_history: { hold: true } } });
    const now = await pageSeconds(page);
    await backend.release("get_history", {
      ok: [
        { url: "https://example.com", image_count: 1, last_extracted_at: now - 44 },
        {
          url: "https://shop.example.com/list?page=2",
          image_count: 0,
          last_extracted_at: now - 45,
        },
        { url: "http://blog.example.org/", image_count: 37, last_extracted_at: now - 3599 },
        { url: "https://news.example.net/a/b", image_count: 12, last_extracted_at: now - 3600 },
        { url: "https://future.example", image_count: 2, last_extracted_at: now + 500 },
      ],
    });
    await showHistory(page);
    await page.getByRole("heading", { name: "Recent Extractions" }).waitFor();
    assert.deepEqual(await rowTexts(page), [
      ["example.com", "/", "1 img", "just now"],
      ["shop.example.com", "/list?page=2", "0 imgs", "1m ago"],
      ["blog.example.org", "/", "37 imgs", "60m ago"],
      ["news.example.net", "/a/b", "12 imgs", "1h ago"],
      ["future.example", "/", "2 imgs", "just now"],
    ]);
    await page.getByText("Click any URL to re-extract images from it.").waitFor();
    await shot(page, "history-light");
    await page.getByRole("button", { name: "Switch to dark mode" }).click();
    await page.locator(".history-row").nth(1).hover();
    await nextFrame(page);
    await shot(page, "history-dark");
  });

  it("fills the URL field and shows the Extract view on a click, without extracting", async () => {
    const { page, backend } = await env.open({ replies: { get_history: { ok: [ENTRY] } } });
    await showHistory(page);
    await page.getByRole("button", { name: /shop\.example\.com/ }).click();
    assert.equal(
      await page.getByRole("tab", { name: "Extract" }).getAttribute("aria-selected"),
      "true",
    );
    assert.equal(
      await page.getByPlaceholder("Paste a URL to extract images...").inputValue(),
      ENTRY.url,
    );
    assert.deepEqual(await backend.calls("start_extraction"), []);
  });

  it("disarms Clear all after 3000 ms without clearing", async () => {
    const { page, backend } = await env.open({ replies: { get_history: { ok: [ENTRY] } } });
    await showHistory(page);
    await page.getByRole("button", { name: "Clear all" }).click();
    await page.getByRole("button", { name: "Confirm clear?" }).waitFor();
    await page.clock.runFor(2999);
    assert.equal(await page.getByRole("button", { name: "Confirm clear?" }).count(), 1);
    await page.clock.runFor(1);
    await page.getByRole("button", { name: "Clear all" }).waitFor();
    assert.deepEqual(await backend.calls("clear_history"), []);
    assert.equal(await page.locator(".history-row").count(), 1);
  });

  it("clears on the second click, and empties the list even when the back end fails", async () => {
    const { page, backend } = await env.open({
      replies: { get_history: { ok: [ENTRY] }, clear_history: { err: "disk gone" } },
    });
    await showHistory(page);
    await page.getByRole("button", { name: "Clear all" }).click();
    await page.getByRole("button", { name: "Confirm clear?" }).click();
    await page.getByRole("heading", { name: "No History Yet" }).waitFor();
    assert.equal((await backend.calls("clear_history")).length, 1);
    assert.equal(await page.locator(".toast").count(), 0);
  });

  it("shows the armed button anew as Clear all after another tab", async () => {
    const { page } = await env.open({ replies: { get_history: { ok: [ENTRY] } } });
    await showHistory(page);
    await page.getByRole("button", { name: "Clear all" }).click();
    await page.getByRole("tab", { name: "Settings" }).click();
    await showHistory(page);
    await page.getByRole("button", { name: "Clear all" }).waitFor();
  });

  it("records a completed extraction and shows the list the back end answers", async () => {
    const recorded = { url: "https://example.com", image_count: 3, last_extracted_at: 1 };
    const { page, backend } = await env.open({
      replies: { record_extraction: { ok: [recorded, ENTRY] } },
    });
    await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
    await page.keyboard.press("Enter");
    await backend.emit("extract-complete", [
      "https://a.example/1.png",
      "https://a.example/2.png",
      "https://a.example/3.png",
    ]);
    await page.getByText("Found 3 images").waitFor();
    assert.deepEqual(await backend.calls("record_extraction"), [
      { url: "https://example.com", imageCount: 3 },
    ]);
    await showHistory(page);
    assert.deepEqual(
      (await rowTexts(page)).map((row) => row[0]),
      ["example.com", "shop.example.com"],
    );
  });

  it("keeps the list when recording fails", async () => {
    const { page, backend } = await env.open({
      replies: { get_history: { ok: [ENTRY] }, record_extraction: { err: "no" } },
    });
    await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
    await page.keyboard.press("Enter");
    await backend.emit("extract-complete", ["https://a.example/1.png"]);
    await page.getByText("Found 1 images").waitFor();
    await showHistory(page);
    assert.deepEqual(
      (await rowTexts(page)).map((row) => row[0]),
      ["shop.example.com"],
    );
  });
});

const ENTRY = { url: "https://shop.example.com/list?page=2", image_count: 5, last_extracted_at: 0 };
