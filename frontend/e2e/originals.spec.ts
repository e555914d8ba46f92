import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import { nextFrame, startHarness, type Harness } from "./harness";

let env: Harness;
before(async () => {
  env = await startHarness();
});
after(async () => {
  await env.close();
});

const IMAGES = [
  "https://shop.test/files/kite-300x200.jpg",
  "https://shop.test/files/boat_small.jpg",
  "https://shop.test/files/tree.jpg",
];
const KITE = {
  url: "https://shop.test/files/kite.jpg",
  width: 2400,
  height: 1600,
  bytes: 812_000,
  format: "jpeg",
  rule: "size suffix",
};
const facts = (width: number, height: number) => ({
  width,
  height,
  bytes: 9_000,
  format: "jpeg",
  error: null,
});

const card = (page: Page, file: string) =>
  page.getByTestId("card").filter({ has: page.getByTitle(file, { exact: true }) });

async function openExport(page: Page, item: RegExp) {
  await page.getByRole("button", { name: "Export" }).click();
  await page.getByRole("menuitem", { name: item }).click();
}

describe("originals", () => {
  it("finds originals, shows both sizes and swaps the addresses only with Use originals on", async () => {
    const { page, backend } = await env.open({
      replies: {
        probe_images: { ok: [facts(300, 200), facts(200, 200), facts(640, 480)] },
        find_originals: { hold: true },
        pick_download_folder: { ok: "/home/u/Pictures" },
        save_urls_csv: { ok: null },
      },
    });
    await page.getByPlaceholder("Paste a URL to extract images...").fill("shop.test");
    await page.keyboard.press("Enter");
    await backend.emit("extract-complete", IMAGES);
    await page.getByText("Found 3 images").waitFor();

    await page.getByRole("button", { name: "Find originals" }).click();
    assert.deepEqual(await backend.calls("find_originals"), [{ urls: IMAGES }]);
    await backend.emit("originals-progress", {
      done: 2,
      total: 3,
      results: [
        { index: 0, original: KITE },
        { index: 1, original: null },
      ],
      notes: ["Rule skipped: ^https: → x:y made an address that is not a web address"],
    });
    await card(page, "kite-300x200.jpg")
      .getByTestId("original-sizes")
      .getByText("300 × 200 → 2400 × 1600")
      .waitFor();
    await page.getByText("Originals: 1 of 3 larger (avg 64.0 × pixels)").waitFor();
    assert.equal(await card(page, "boat_small.jpg").getByTestId("original-sizes").count(), 0);
    await page.getByRole("button", { name: "List view" }).click();
    await page
      .getByTestId("row")
      .filter({ hasText: "kite-300x200.jpg" })
      .getByTestId("original-sizes")
      .getByText("300 × 200 → 2400 × 1600")
      .waitFor();
    await page.getByRole("button", { name: "Grid view" }).click();
    await nextFrame(page);
    assert.match(await page.getByTestId("console-body").innerText(), /Rule skipped: \^https:/);
    await backend.release("find_originals", { ok: [KITE, null, null] });
    await page.getByRole("button", { name: "Find originals" }).waitFor();

    // Off (the default): today's addresses and today's CSV arguments; on: the originals,
    // and the CSV names the resized address each came from.
    await page.getByRole("button", { name: "Select all" }).click();
    for (const on of [false, true]) {
      if (on) await page.getByLabel("Use originals").check();
      await page.getByRole("button", { name: "Download 3" }).click();
      await page.getByText("Downloading 3 images to: /home/u/Pictures").waitFor();
      await backend.emit("download-complete", { downloaded: 3, failed: 0, skipped: 0 });
      await page.getByRole("button", { name: "Export" }).and(page.locator(":enabled")).waitFor();
      await openExport(page, /URLs as CSV/);
    }
    const downloads = await backend.calls("start_download");
    assert.deepEqual(
      downloads.map((call) => call.images),
      [IMAGES, [KITE.url, IMAGES[1], IMAGES[2]]],
    );
    assert.deepEqual(await backend.calls("save_urls_csv"), [
      { images: IMAGES },
      { images: [KITE.url, IMAGES[1], IMAGES[2]], thumbnails: [IMAGES[0], "", ""] },
    ]);
  });

  it("refuses an invalid rule with the back end's message, while typing and when saved", async () => {
    const { page, backend } = await env.open({
      replies: {
        original_candidates: [
          { ok: [] },
          { err: "Rule 1 ((kite → x) is not a valid expression: missing ): (kite" },
          { err: "Rule 1 ((kite → x) is not a valid expression: missing ): (kite" },
        ],
      },
    });
    await page.getByRole("tab", { name: "Settings" }).click();
    const rules = page.getByRole("textbox", { name: "Rules" });
    await rules.fill("(kite → x");
    await page
      .getByText("Rule 1 ((kite → x) is not a valid expression: missing ): (kite")
      .first()
      .waitFor();
    await page.getByRole("button", { name: "Save rules" }).click();
    await page
      .getByTestId("originals-saved")
      .getByText(/^Not saved: Rule 1/)
      .waitFor();
    const calls = await backend.calls("original_candidates");
    assert.deepEqual(calls.at(-1), { urls: [], rules: ["(kite → x"] });
  });
});
