// The default window (900 × 680) as a new user meets it: after an extraction, with the console
// open, every sidebar action and a full row of cards are in view; menus, state, focus and the
// small visual rules hold.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Locator, Page } from "playwright-core";
import { shot, solidPng, startHarness, type ExtraRoutes, type Harness } from "./harness";

const DEFAULT_WINDOW = { width: 900, height: 680 };
// Seven types, so the type chips take their most room.
const NAMES = Array.from(
  { length: 28 },
  (_, i) => `picture-${i}.${["jpg", "png", "gif", "webp", "svg", "bmp", "jpeg"][i % 7]}`,
).concat("https://a.test/raw");

let env: Harness;
before(async () => {
  const routes: ExtraRoutes = {};
  NAMES.forEach((name, i) => {
    routes[`/img/${name}`] = { type: "image/png", body: solidPng(200 + i, 150, [225, 29, 72]) };
  });
  env = await startHarness(routes);
});
after(async () => {
  await env.close();
});

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

async function extracted(viewport = DEFAULT_WINDOW, storedTheme?: string) {
  const opened = await env.open({ viewport, ...(storedTheme ? { storedTheme } : {}) });
  const { page, backend, origin } = opened;
  await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
  await page.keyboard.press("Enter");
  const urls = NAMES.map((n) => (n.startsWith("https:") ? n : `${origin}/img/${n}`));
  await backend.emit("extract-complete", urls);
  await page.getByTestId("gallery").waitFor();
  return { ...opened, urls };
}

async function box(locator: Locator): Promise<Box> {
  const found = await locator.boundingBox();
  assert.ok(found, "element is not laid out");
  return found;
}

function inside(inner: Box, outer: Box): boolean {
  return (
    inner.x >= outer.x - 0.5 &&
    inner.y >= outer.y - 0.5 &&
    inner.x + inner.width <= outer.x + outer.width + 0.5 &&
    inner.y + inner.height <= outer.y + outer.height + 0.5
  );
}

/** True when the element itself is what the user sees at its centre: not scrolled away, not covered. */
function seenAtCentre(locator: Locator): Promise<boolean> {
  return locator.evaluate((element) => {
    const r = element.getBoundingClientRect();
    const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return top !== null && (element === top || element.contains(top));
  });
}

const viewportBox = (page: Page): Box => {
  const size = page.viewportSize() ?? DEFAULT_WINDOW;
  return { x: 0, y: 0, ...size };
};

describe("the default window after an extraction", () => {
  it("shows every sidebar action and a full row of cards with the console open", async () => {
    const { page } = await extracted();
    const console = page.getByRole("region", { name: "Console" });
    assert.equal(
      await console.getByRole("button", { name: /Console/ }).getAttribute("aria-expanded"),
      "true",
    );
    await page.getByTestId("console-body").waitFor();

    const sidebar = page.getByTestId("sidebar");
    const actions: [string, Locator][] = [
      ["search", sidebar.getByPlaceholder("Search URL, name, size...")],
      ["sort", sidebar.getByRole("group", { name: "Sort" })],
      ["size", sidebar.getByRole("combobox", { name: "Image size" })],
      ["types", sidebar.getByRole("group", { name: "File type" })],
      ["Remove duplicates", sidebar.getByRole("button", { name: "Remove duplicates" })],
      ["Select all", sidebar.getByRole("button", { name: "Select all" })],
      ["Deselect", sidebar.getByRole("button", { name: "Deselect" })],
      ["Download", sidebar.getByRole("button", { name: "Download selected" })],
      ["Export", sidebar.getByRole("button", { name: "Export" })],
    ];
    const view = viewportBox(page);
    const filters = await box(page.getByTestId("sidebar-filters"));
    for (const [name, locator] of actions) {
      const where = await box(locator);
      assert.ok(inside(where, view), `${name} is outside the window`);
      assert.ok(await seenAtCentre(locator), `${name} is scrolled away or covered`);
      if (name === "types") assert.ok(inside(where, filters), "the type chips are cut");
    }

    const gallery = await box(page.getByTestId("gallery"));
    const cards = page.getByTestId("card");
    const columns = Number(await page.getByTestId("gallery").getAttribute("data-columns"));
    assert.ok(columns >= 2);
    for (let i = 0; i < columns; i++) {
      assert.ok(inside(await box(cards.nth(i)), gallery), `card ${i + 1} of the first row is cut`);
    }
  });

  it("shows the browser switch's hint and the whole search placeholder", async () => {
    const { page } = await extracted();
    const hint = page.getByText("Recommended");
    assert.ok(await hint.isVisible());
    assert.ok(inside(await box(hint), await box(page.getByRole("region", { name: "Extraction" }))));
    const search = page.getByPlaceholder("Search URL, name, size...");
    const room = await search.evaluate((input) => {
      const field = input as HTMLInputElement;
      const style = getComputedStyle(field, "::placeholder");
      const own = getComputedStyle(field);
      const context = document.createElement("canvas").getContext("2d");
      if (!context) return -1;
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const text = context.measureText(field.placeholder).width;
      const content =
        field.clientWidth - parseFloat(own.paddingLeft) - parseFloat(own.paddingRight);
      return content - text;
    });
    assert.ok(room >= 0, `the placeholder lacks ${-room} px`);
  });

  for (const theme of ["light", "dark"]) {
    it(`is drawn in the ${theme} theme for review`, async () => {
      const { page } = await extracted(DEFAULT_WINDOW, theme);
      await page.waitForTimeout(300);
      await shot(page, `default-window-${theme}`);
    });
  }
});

describe("the export menu", () => {
  for (const viewport of [
    DEFAULT_WINDOW,
    { width: 1200, height: 800 },
    { width: 800, height: 470 },
  ]) {
    it(`opens inside a ${viewport.width} × ${viewport.height} window, clear of its button`, async () => {
      const { page } = await extracted(viewport);
      await page.getByRole("button", { name: "Select all" }).click();
      const button = page.getByRole("button", { name: "Export" });
      await button.click();
      const menu = page.getByTestId("export-menu");
      const where = await box(menu);
      const sidebar = await box(page.getByTestId("sidebar"));
      assert.ok(inside(where, viewportBox(page)), JSON.stringify(where));
      assert.equal(Math.round(where.width), Math.round(sidebar.width));
      const own = await box(button);
      assert.ok(where.y + where.height <= own.y || where.y >= own.y + own.height);
      for (const item of await menu.getByRole("menuitem").all()) {
        assert.ok(await seenAtCentre(item), `${await item.textContent()} is covered`);
      }
    });
  }
});

describe("state kept while the Extract view shows", () => {
  it("keeps sort, search, filters and a closed sidebar across a new extraction", async () => {
    const { page, backend, urls } = await extracted({ width: 1200, height: 800 });
    const sidebar = page.getByTestId("sidebar");
    await sidebar.getByRole("button", { name: "A→Z" }).click();
    await sidebar.getByPlaceholder("Search URL, name, size...").fill("picture-1");
    await sidebar.getByRole("button", { name: /^PNG/ }).click();
    await sidebar.getByRole("combobox", { name: "Image size" }).selectOption("medium");
    await sidebar.getByRole("button", { name: "Hide panel" }).click();

    await page.getByPlaceholder("Paste a URL to extract images...").fill("example.org");
    await page.keyboard.press("Enter");
    await page.getByTestId("loading-screen").waitFor();
    await backend.emit("extract-complete", urls);
    await page.getByTestId("gallery").waitFor();

    assert.equal(await sidebar.getAttribute("aria-hidden"), "true");
    await page.getByRole("button", { name: "Show filters" }).click();
    assert.equal(
      await sidebar.getByRole("button", { name: "A→Z" }).getAttribute("aria-pressed"),
      "true",
    );
    assert.equal(
      await sidebar.getByPlaceholder("Search URL, name, size...").inputValue(),
      "picture-1",
    );
    assert.equal(
      await sidebar.getByRole("button", { name: /^PNG/ }).getAttribute("aria-pressed"),
      "true",
    );
    assert.equal(
      await sidebar.getByRole("combobox", { name: "Image size" }).inputValue(),
      "medium",
    );
    assert.match((await page.getByTestId("count-line").textContent()) ?? "", / of 29 images$/);
  });

  it("keeps the console's open state and height across tab switches", async () => {
    const { page } = await extracted();
    const handle = page.getByRole("separator", { name: "Resize console" });
    const before = Number(await handle.getAttribute("aria-valuenow"));
    await handle.focus();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(Number(await handle.getAttribute("aria-valuenow")), before + 40);

    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByRole("tab", { name: "Extract" }).click();
    assert.equal(Number(await handle.getAttribute("aria-valuenow")), before + 40);

    await page.getByRole("button", { name: /^Console/ }).click();
    await page.getByRole("tab", { name: "History" }).click();
    await page.getByRole("tab", { name: "Extract" }).click();
    assert.equal(
      await page.getByRole("button", { name: /^Console/ }).getAttribute("aria-expanded"),
      "false",
    );
  });
});

describe("keyboard and focus", () => {
  it("shows the focus outline 2 pixels outside the URL field and the tabs", async () => {
    const { page } = await env.open({ viewport: DEFAULT_WINDOW });
    const controls: [string, Locator][] = [
      ["URL field", page.getByPlaceholder("Paste a URL to extract images...")],
      ["Extract tab", page.getByRole("tab", { name: "Extract" })],
      ["History tab", page.getByRole("tab", { name: "History" })],
    ];
    for (const [name, control] of controls) {
      await control.focus();
      // Keyboard focus: move off and back with the keyboard so :focus-visible applies.
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      const outline = await control.evaluate((element) => {
        const style = getComputedStyle(element);
        const r = element.getBoundingClientRect();
        return {
          focused: document.activeElement === element,
          line: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
          offset: style.outlineOffset,
          top: r.top,
        };
      });
      assert.ok(outline.focused, `${name} did not take the focus`);
      assert.equal(outline.line, "solid 2px rgb(225, 29, 72)", name);
      assert.equal(outline.offset, "2px", name);
      assert.ok(outline.top >= 4, `${name}'s outline leaves the window`);
    }
  });

  it("traps focus in the lightbox and gives it back to the card on closing", async () => {
    const { page } = await extracted();
    const card = page.getByTestId("card").nth(1);
    await card.hover();
    const opener = card.getByRole("button", { name: "Open full view" });
    await opener.focus();
    await page.keyboard.press("Enter");
    const lightbox = page.getByTestId("lightbox");
    await lightbox.waitFor();
    const focusedName = () =>
      page.evaluate(() => {
        const active = document.activeElement;
        const box = document.querySelector("[data-testid=lightbox]");
        return box?.contains(active) ? (active?.getAttribute("aria-label") ?? "") : "outside";
      });
    assert.equal(await focusedName(), "Close viewer");
    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      seen.push(await focusedName());
    }
    assert.deepEqual(seen, ["Previous image", "Next image", "Close viewer", "Previous image"]);
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedName(), "Close viewer");
    await page.keyboard.press("Escape");
    await lightbox.waitFor({ state: "detached" });
    assert.equal(await opener.evaluate((element) => document.activeElement === element), true);
  });

  for (const target of ["lightbox-counter", "lightbox-url"]) {
    it(`closes the lightbox on a click on the ${target.slice(9)} like the backdrop`, async () => {
      const { page } = await extracted();
      await page.getByTestId("card").first().hover();
      await page.getByRole("button", { name: "Open full view" }).first().click();
      await page.getByTestId(target).click();
      await page.getByTestId("lightbox").waitFor({ state: "detached" });
    });
  }

  it("labels the card's and row's view buttons with the page's tooltip, not the browser's", async () => {
    const { page } = await extracted();
    const card = page.getByTestId("card").first();
    await card.hover();
    const open = card.getByRole("button", { name: "Open full view" });
    await open.hover();
    assert.equal(await open.getAttribute("title"), null);
    assert.ok(await card.getByRole("tooltip").filter({ hasText: "Open full view" }).isVisible());
    await page.getByRole("button", { name: "List view" }).click();
    const view = page.getByTestId("row").first().getByRole("button", { name: "View full size" });
    await view.hover();
    assert.equal(await view.getAttribute("title"), null);
    assert.ok(
      await page
        .getByTestId("row")
        .first()
        .getByRole("tooltip")
        .filter({ hasText: "View full size" })
        .isVisible(),
    );
  });
});

describe("small visual rules", () => {
  it("slants the boot screen's band over the right 55 % of the window", async () => {
    const { page } = await env.open({ viewport: DEFAULT_WINDOW, stayOnBoot: true });
    await page.getByTestId("boot-screen").waitFor();
    const covered = await page.evaluate(() => {
      const band = document.querySelector(".boot-band");
      const at = (x: number) =>
        document.elementsFromPoint(x, window.innerHeight / 2).includes(band as Element);
      const edge = window.innerWidth * 0.45;
      return [at(edge - 4), at(edge + 4), at(window.innerWidth - 2)];
    });
    assert.deepEqual(covered, [false, true, true]);
  });

  it("pulses the loading tiles between 30 % and 10 % opacity", async () => {
    const { page } = await env.open({ viewport: DEFAULT_WINDOW });
    await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
    await page.keyboard.press("Enter");
    const tile = page.locator(".loading-tile").first();
    await tile.waitFor();
    const opacities = await tile.evaluate((element) => {
      const [animation] = element.getAnimations();
      if (!animation) return [];
      animation.pause();
      return [0, 750, 1500].map((ms) => {
        animation.currentTime = ms;
        return Number(getComputedStyle(element).opacity).toFixed(2);
      });
    });
    assert.deepEqual(opacities, ["0.30", "0.10", "0.30"]);
  });

  it("draws the locked steppers' buttons at 40 % once, not dimmed twice", async () => {
    const { page } = await env.open({ viewport: DEFAULT_WINDOW });
    await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
    await page.keyboard.press("Enter");
    // The buttons fade to their locked look, so read it once their fades have ended.
    const effective = await page
      .locator(".stepper-button")
      .first()
      .evaluate(async (element) => {
        const fades: Animation[] = [];
        for (let e: Element | null = element; e; e = e.parentElement) {
          fades.push(
            ...e.getAnimations().filter((animation) => animation instanceof CSSTransition),
          );
        }
        await Promise.all(fades.map((fade) => fade.finished.catch(() => undefined)));
        let opacity = 1;
        for (let e: Element | null = element; e; e = e.parentElement) {
          opacity *= Number(getComputedStyle(e).opacity);
        }
        return opacity.toFixed(2);
      });
    assert.equal(effective, "0.40");
  });

  it("centres a stepper's tooltip under it", async () => {
    const { page } = await env.open({ viewport: DEFAULT_WINDOW });
    const stepper = page.getByRole("group", { name: "Pages to scan" });
    await stepper.hover();
    const tip = page
      .getByRole("tooltip")
      .filter({ hasText: "Pages to scan for extracting images" });
    await page.waitForTimeout(200);
    const [own, label] = [await box(stepper), await box(tip)];
    assert.ok(Math.abs(own.x + own.width / 2 - (label.x + label.width / 2)) <= 1);
    assert.ok(label.y >= own.y + own.height);
  });
});
