import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { solidPng, startHarness, type Harness } from "./harness";

let env: Harness;
let origin = "";
before(async () => {
  env = await startHarness({
    "/img/wide.png": { type: "image/png", body: solidPng(64, 48, [225, 29, 72]) },
  });
  ({ origin } = await env.open({ stayOnBoot: true }));
});
after(async () => {
  await env.close();
});

const many = (n: number) => Array.from({ length: n }, (_, i) => `https://a.test/p/${i}.png`);

async function withGallery(images: string[], width = 1200) {
  const opened = await env.open({ viewport: { width, height: 800 } });
  await opened.backend.emit("extract-complete", images);
  await opened.page.getByTestId("gallery").waitFor();
  return opened;
}

describe("grid layout", () => {
  it("lays an available width of 1000 pixels out as 4 columns of 229 with rows of 297", async () => {
    // Sidebar 240 + side margins 48 around 1000 pixels of cards (the test browser hides
    // scroll bars).
    const { page } = await withGallery(many(40), 1288);
    const gallery = page.getByTestId("gallery");
    assert.equal(await gallery.evaluate((el) => el.clientWidth - 48), 1000);
    assert.deepEqual(
      [
        await gallery.getAttribute("data-columns"),
        await gallery.getAttribute("data-card"),
        await gallery.getAttribute("data-row"),
      ],
      ["4", "229", "297"],
    );
    const cards = page.getByTestId("card");
    const [first, second, fifth] = await Promise.all(
      [0, 1, 4].map((i) => cards.nth(i).boundingBox()),
    );
    assert.ok(first && second && fifth);
    assert.equal(first.width, 229);
    assert.equal(second.x - first.x, 229 + 28);
    assert.equal(fifth.y - first.y, 297);
  });

  it("draws only the rows in view and five beyond", async () => {
    const { page } = await withGallery(many(1000));
    const rowsDrawn = () =>
      page
        .locator(".grid-cell")
        .evaluateAll((cells) => new Set(cells.map((cell) => cell.getAttribute("data-row"))).size);
    const drawnRows = await rowsDrawn();
    // 800 px window: a handful of visible rows plus up to five after them.
    assert.ok(drawnRows >= 3 && drawnRows <= 9, `drew ${drawnRows} rows`);
    await page.getByTestId("gallery").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.getByText("№1000").waitFor();
    assert.ok((await rowsDrawn()) <= 12);
  });

  it("numbers cards from №001 in the shown list", async () => {
    const { page } = await withGallery([
      "https://a.test/a.gif",
      "https://a.test/b.png",
      "https://a.test/c.png",
    ]);
    await page.getByRole("button", { name: /^PNG/ }).click();
    assert.deepEqual(await page.locator(".card-number").allTextContents(), ["№001", "№002"]);
  });
});

describe("cards", () => {
  it("show an unreadable picture as such, with no size, and keep it selectable", async () => {
    const { page } = await withGallery([`${origin}/img/wide.png`, `${origin}/img/missing.png`]);
    const broken = page.getByTestId("card").nth(1);
    await broken.getByText("unreadable").waitFor();
    assert.equal(await broken.locator(".card-size").textContent(), "— × —");
    await page.getByTestId("card").first().locator(".card-size", { hasText: "64×48" }).waitFor();
    await broken.click();
    assert.equal(await page.getByRole("button", { name: "Download 1" }).count(), 1);
  });

  it("carry the extension badge in its colour", async () => {
    const { page } = await withGallery(["https://a.test/a.jpeg", "https://a.test/b.tiff"]);
    const badges = page.locator(".badge");
    assert.deepEqual(await badges.allTextContents(), ["JPEG", "TIFF"]);
    const colours = await badges.evaluateAll((els) =>
      els.map((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]),
    );
    assert.deepEqual(colours, [
      ["rgb(200, 155, 60)", "rgb(0, 0, 0)"],
      ["rgb(0, 0, 0)", "rgb(255, 255, 255)"],
    ]);
  });
  it("pulse while loading in the rows in view, and hold still in the rows drawn ahead", async () => {
    const { page, backend } = await env.open({
      viewport: { width: 1200, height: 800 },
      routes: {
        "/slow/*": { type: "image/png", body: solidPng(8, 8, [0, 0, 0]), delayMs: 60_000 },
      },
    });
    await backend.emit(
      "extract-complete",
      Array.from({ length: 200 }, (_, i) => `${origin}/slow/${i}.png`),
    );
    const cells = page.locator(".grid-cell");
    await cells.first().waitFor();
    const lastRow = await cells.last().getAttribute("data-row");
    const placeholder = (row: number | string | null) =>
      page.locator(`.grid-cell[data-row="${row}"] .placeholder`).first();
    const motion = (el: Element) => [el.getAnimations().length, getComputedStyle(el).opacity];
    assert.equal((await placeholder(0).evaluate(motion))[0], 1);
    const ahead = await placeholder(lastRow).elementHandle();
    assert.ok(ahead);
    assert.deepEqual(await ahead.evaluate(motion), [0, "0.3"]);
    // Scrolled into view, the row that was ahead starts pulsing.
    await ahead.evaluate((el) => el.scrollIntoView());
    await page.waitForFunction((el) => el.getAnimations().length === 1, ahead);
  });
});

describe("list layout", () => {
  it("shows rows of 56 pixels that toggle, and a view button that does not", async () => {
    const { page } = await withGallery(many(300));
    await page.getByRole("button", { name: "List view" }).click();
    const rows = page.getByTestId("row");
    const [a, b] = await Promise.all([rows.nth(0).boundingBox(), rows.nth(1).boundingBox()]);
    assert.ok(a && b);
    assert.equal(b.y - a.y, 56);
    assert.ok((await rows.count()) <= 30);
    await rows.nth(1).click();
    await rows.nth(2).getByRole("button", { name: "View full size" }).click();
    assert.equal(await page.getByTestId("lightbox-counter").textContent(), "3 / 300");
    assert.equal(await page.getByRole("button", { name: "Download 1" }).count(), 1);
  });
});

describe("lightbox", () => {
  it("opens at the image's place in the full list while a filter hides the first images", async () => {
    const images = [
      "https://a.test/a.gif",
      "https://a.test/b.gif",
      "https://a.test/c.png",
      "https://a.test/d.png",
    ];
    const { page } = await withGallery(images);
    await page.getByRole("button", { name: /^PNG/ }).click();
    await page.getByTestId("card").first().hover();
    await page.getByTestId("card").first().getByRole("button", { name: "Open full view" }).click();
    assert.equal(await page.getByTestId("lightbox-counter").textContent(), "3 / 4");
    assert.equal(await page.getByRole("button", { name: "Download selected" }).count(), 1);
  });

  it("moves with the arrow keys without wrapping and closes on Escape", async () => {
    const { page } = await withGallery(many(3));
    await page.getByTestId("card").first().hover();
    await page.getByTestId("card").first().getByRole("button", { name: "Open full view" }).click();
    const counter = page.getByTestId("lightbox-counter");
    assert.equal(await page.getByRole("button", { name: "Previous image" }).count(), 0);
    await page.keyboard.press("ArrowLeft");
    assert.equal(await counter.textContent(), "1 / 3");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    assert.equal(await counter.textContent(), "3 / 3");
    assert.equal(await page.getByRole("button", { name: "Next image" }).count(), 0);
    await page.getByRole("button", { name: "Previous image" }).click();
    assert.equal(await counter.textContent(), "2 / 3");
    await page.keyboard.press("Escape");
    assert.equal(await page.getByTestId("lightbox").count(), 0);
  });

  it("closes on the backdrop but not on the image", async () => {
    const { page } = await withGallery([`${origin}/img/wide.png`]);
    await page.getByTestId("card").first().hover();
    await page.getByTestId("card").first().getByRole("button", { name: "Open full view" }).click();
    await page.getByTestId("lightbox-image").click();
    assert.equal(await page.getByTestId("lightbox").count(), 1);
    await page.getByTestId("lightbox").click({ position: { x: 300, y: 200 } });
    assert.equal(await page.getByTestId("lightbox").count(), 0);
  });
});
