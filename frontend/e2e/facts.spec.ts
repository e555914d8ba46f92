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

interface Facts {
  width: number | null;
  height: number | null;
  bytes: number | null;
  format: string | null;
  error: string | null;
}

const measured = (width: number, height: number, bytes: number, format: string): Facts => ({
  width,
  height,
  bytes,
  format,
  error: null,
});

// The back end's answers, in list order. The WebP behind a .jpg name is the mismatch a user
// must see; the 404 fails; the last one only arrives with the probe's final reply.
const PICTURES: [string, Facts][] = [
  ["https://a.test/photos/harbour.jpg", measured(1920, 1080, 250_880, "webp")],
  ["https://a.test/photos/poster.png", measured(600, 1400, 2_621_440, "png")],
  ["https://a.test/photos/skyline.jpg", measured(2400, 1600, 819_200, "jpeg")],
  ["https://a.test/thumbs/skyline-thumb.jpg", measured(1000, 700, 40_960, "jpeg")],
  ["https://a.test/photos/spinner.gif", measured(320, 240, 3_000, "gif")],
  [
    "https://a.test/photos/gone.jpg",
    { width: null, height: null, bytes: null, format: null, error: "HTTP 404" },
  ],
  ["https://a.test/photos/late.png", measured(640, 480, 90_000, "png")],
];
const IMAGES = PICTURES.map(([url]) => url);
const name = (url: string) => url.slice(url.lastIndexOf("/") + 1);

/** One probe-progress event carrying the pictures at `indices`. */
function batch(indices: number[], done: number) {
  return {
    done,
    total: IMAGES.length,
    results: indices.map((index) => ({ index, ...PICTURES[index]![1] })),
  };
}

async function extract(page: Page, backend: FakeBackend, images = IMAGES) {
  await page.getByPlaceholder("Paste a URL to extract images...").fill("a.test");
  await page.keyboard.press("Enter");
  await backend.emit("extract-complete", images);
  await page.getByText(`Found ${images.length} images`).waitFor();
}

/**
 * A finished extraction whose probe is still running: every picture but the last measured
 * in two batches, the Exact size section open.
 */
async function measuredResults(replies: Replies = {}) {
  const opened = await env.open({ replies: { probe_images: { hold: true }, ...replies } });
  const { page, backend } = opened;
  await extract(page, backend);
  await backend.emit("probe-progress", batch([0, 1, 2], 3));
  await backend.emit("probe-progress", batch([3, 4, 5], 6));
  await page.getByTestId("measuring").getByText("Measuring 6 of 7").waitFor();
  await page.getByRole("button", { name: "Exact size" }).click();
  return opened;
}

const card = (page: Page, url: string) =>
  page.getByTestId("card").filter({ has: page.getByTitle(name(url), { exact: true }) });
const factsOf = (page: Page, url: string) => card(page, url).getByTestId("facts").textContent();
const shownNames = (page: Page) => page.locator(".card-name").allTextContents();
const countLine = (page: Page) => page.getByTestId("count-line").textContent();
const exactStatus = (page: Page) =>
  page.getByTestId("exact-status").locator("span").allTextContents();

describe("measuring after an extraction", () => {
  it("probes the list once, counts the batches in the status bar and puts the facts on cards, rows and the lightbox", async () => {
    const { page, backend } = await env.open({ replies: { probe_images: { hold: true } } });
    await extract(page, backend);
    await page.getByTestId("measuring").getByText("Measuring 0 of 7").waitFor();
    assert.deepEqual(await backend.calls("probe_images"), [{ urls: IMAGES }]);

    await backend.emit("probe-progress", batch([0, 1, 2], 3));
    await page.getByTestId("measuring").getByText("Measuring 3 of 7").waitFor();
    assert.equal(await factsOf(page, IMAGES[0]!), "1920 × 1080 · 245 KB · WEBPnot .jpg");
    assert.equal(await factsOf(page, IMAGES[1]!), "600 × 1400 · 2.5 MB · PNG");
    assert.equal(await factsOf(page, IMAGES[3]!), "pending");
    // Only the WebP under a .jpg name is marked; the real JPEG under .jpg is not.
    assert.equal(await page.getByTestId("format-mismatch").count(), 1);
    assert.equal(await card(page, IMAGES[0]!).getByTestId("format-mismatch").count(), 1);

    await backend.emit("probe-progress", batch([3, 4, 5], 6));
    await page.getByTestId("measuring").getByText("Measuring 6 of 7").waitFor();
    assert.equal(await factsOf(page, IMAGES[4]!), "320 × 240 · 3 KB · GIF");
    assert.equal(await factsOf(page, IMAGES[5]!), "HTTP 404");

    await page.getByRole("button", { name: "List view" }).click();
    const rows = page.getByTestId("row");
    assert.equal(
      await rows.filter({ hasText: "harbour.jpg" }).getByTestId("facts").textContent(),
      "1920 × 1080 · 245 KB · WEBPnot .jpg",
    );
    assert.equal(
      await rows.filter({ hasText: "late.png" }).getByTestId("facts").textContent(),
      "pending",
    );

    // The final reply fills what no batch carried and ends the status.
    await backend.release("probe_images", { ok: PICTURES.map(([, facts]) => facts) });
    await page.getByTestId("measuring").waitFor({ state: "detached" });
    assert.equal(
      await rows.filter({ hasText: "late.png" }).getByTestId("facts").textContent(),
      "640 × 480 · 88 KB · PNG",
    );

    await rows
      .filter({ hasText: "harbour.jpg" })
      .getByRole("button", { name: "View full size" })
      .click();
    assert.equal(
      await page.getByTestId("lightbox").getByTestId("facts").textContent(),
      "1920 × 1080 · 245 KB · WEBPnot .jpg",
    );
  });

  it("does not probe when the setting is off, and stops a running probe when it is turned off", async () => {
    const { page, backend } = await env.open({ replies: { probe_images: { hold: true } } });
    await extract(page, backend);
    await page.getByTestId("measuring").waitFor();

    await page.getByRole("tab", { name: "Settings" }).click();
    const toggle = page.getByRole("switch", { name: "Toggle measuring pictures" });
    await toggle.click();
    assert.equal(await toggle.getAttribute("aria-checked"), "false");
    assert.equal(await backend.calls("stop_probe").then((calls) => calls.length), 1);
    assert.equal(await page.getByTestId("measuring").count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("glimmerdock-measure")), "off");

    await page.getByRole("tab", { name: "Extract" }).click();
    await page.clock.runFor(3100);
    await extract(page, backend, IMAGES.slice(0, 3));
    await page.clock.runFor(100);
    assert.equal((await backend.calls("probe_images")).length, 1);
    assert.equal(await page.getByTestId("measuring").count(), 0);
  });
});

interface FilterCase {
  name: string;
  act(page: Page): Promise<void>;
  /** The card names shown, in order. */
  shown: string[];
}

const minWidth = (value: string) => async (page: Page) => {
  await page.getByLabel("Min width").fill(value);
};
const excludeThumbs = async (page: Page) => {
  await page.getByLabel("Address matches").fill("*thumb*");
  await page.getByRole("button", { name: "Not", exact: true }).click();
};
const sortBy = (label: string) => async (page: Page) => {
  await page.getByRole("group", { name: "Sort" }).getByRole("button", { name: label }).click();
};
const steps =
  (...list: ((page: Page) => Promise<void>)[]) =>
  async (page: Page) => {
    for (const step of list) await step(page);
  };

const FILTER_CASES: FilterCase[] = [
  {
    name: "min width 800 keeps wide pictures, the pending one and the failed one",
    act: minWidth("800"),
    shown: ["harbour.jpg", "skyline.jpg", "skyline-thumb.jpg", "gone.jpg", "late.png"],
  },
  {
    name: "*thumb* with Not then drops the thumbnail",
    act: steps(minWidth("800"), excludeThumbs),
    shown: ["harbour.jpg", "skyline.jpg", "gone.jpg", "late.png"],
  },
  {
    name: "*thumb* without Not keeps only the thumbnail",
    act: async (page) => page.getByLabel("Address matches").fill("*thumb*"),
    shown: ["skyline-thumb.jpg"],
  },
  {
    name: "Size orders by pixel area, largest first, unknown last in list order",
    act: sortBy("Size"),
    shown: [
      "skyline.jpg",
      "harbour.jpg",
      "poster.png",
      "skyline-thumb.jpg",
      "spinner.gif",
      "gone.jpg",
      "late.png",
    ],
  },
  {
    name: "Weight orders by bytes with a minimum of 100 KB",
    act: steps(sortBy("Weight"), async (page) => page.getByLabel("Min file size").fill("100")),
    shown: ["poster.png", "skyline.jpg", "harbour.jpg", "gone.jpg", "late.png"],
  },
  {
    // The chip goes by the address, so the WebP named .jpg stays a JPG there.
    name: "the type chip combines with min height",
    act: steps(
      async (page) =>
        page
          .getByRole("group", { name: "File type" })
          .getByRole("button", { name: /^JPG/ })
          .click(),
      async (page) => page.getByLabel("Min height").fill("1000"),
    ),
    shown: ["harbour.jpg", "skyline.jpg", "gone.jpg"],
  },
];

describe("Exact size", () => {
  for (const c of FILTER_CASES) {
    it(c.name, async () => {
      const { page } = await measuredResults();
      await c.act(page);
      await page.clock.runFor(50);
      assert.deepEqual(await shownNames(page), c.shown);
      assert.equal(
        await countLine(page),
        c.shown.length === IMAGES.length ? "7 images" : `${c.shown.length} of 7 images`,
      );
      // Counted over the whole list, whatever is shown.
      assert.deepEqual(await exactStatus(page), ["Measuring 6 of 7", "1 could not be measured"]);
    });
  }

  it("counts what stays unmeasured once the probe answers, and downloads exactly the pictures kept", async () => {
    const { page, backend } = await measuredResults({
      pick_download_folder: { ok: "/home/u/Pictures" },
    });
    await steps(minWidth("800"), excludeThumbs, sortBy("Size"))(page);
    // The probe ends without measuring the last picture: it stays, counted as not measured.
    await backend.release("probe_images", {
      ok: PICTURES.map(([, facts], index) =>
        index === 6 ? { ...facts, width: null, height: null, error: "cancelled" } : facts,
      ),
    });
    await page.getByTestId("measuring").waitFor({ state: "detached" });
    assert.deepEqual(await exactStatus(page), ["1 not measured (kept)", "1 could not be measured"]);
    assert.equal(await factsOf(page, IMAGES[6]!), "pending");
    assert.deepEqual(await shownNames(page), [
      "skyline.jpg",
      "harbour.jpg",
      "gone.jpg",
      "late.png",
    ]);

    const shown = page.getByTestId("card");
    for (let i = 0; i < 4; i++) await shown.nth(i).click();
    await page.getByRole("button", { name: "Download 4" }).click();
    await page.getByText("Downloading 4 images to: /home/u/Pictures").waitFor();
    assert.deepEqual(await backend.calls("start_download"), [
      { images: [IMAGES[0], IMAGES[2], IMAGES[5], IMAGES[6]], folder: "/home/u/Pictures" },
    ]);
  });
});

describe("sorted by Size while facts arrive", () => {
  it("moves the drawn cards to their new places instead of drawing them anew", async () => {
    const { page, backend } = await measuredResults();
    await sortBy("Size")(page);
    await page.clock.runFor(50);
    const before = await shownNames(page);
    // Each card element remembers the picture it was drawn for.
    await page
      .getByTestId("card")
      .evaluateAll((cards) =>
        cards.forEach((card) =>
          card.setAttribute("data-drawn-for", card.querySelector(".card-name")?.textContent ?? ""),
        ),
      );
    // The last picture turns out the largest: it leads, and every other card moves one place,
    // some of them into the next row.
    await backend.emit("probe-progress", {
      done: 7,
      total: 7,
      results: [{ index: 6, ...measured(4000, 3000, 90_000, "png") }],
    });
    await page.getByText("№001").locator("..").getByText("late.png").waitFor();
    const after = await shownNames(page);
    assert.deepEqual(after, ["late.png", ...before.filter((shown) => shown !== "late.png")]);
    const drawnFor = await page
      .getByTestId("card")
      .evaluateAll((cards) => cards.map((card) => card.getAttribute("data-drawn-for")));
    assert.deepEqual(drawnFor, after);
  });
});
