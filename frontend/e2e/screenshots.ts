// Takes the screenshots used to review the look: boot, frame, grid, list, lightbox and the
// full-area screens, in both themes at 700 and 1200 pixels. Writes to SHOTS_DIR (/tmp/shots).
import { shot, solidPng, startHarness, type ExtraRoutes } from "./harness";

const PALETTE: [number, number, number][] = [
  [225, 29, 72],
  [58, 110, 165],
  [47, 122, 94],
  [200, 155, 60],
  [107, 79, 166],
  [40, 40, 40],
];
const NAMES = [
  "hero-banner.jpg",
  "site-logo.png",
  "photo-1920x1080.webp",
  "thumb_small.gif",
  "diagram.svg",
  "avatar-48.png",
  "cover.jpeg",
  "product.png",
  "favicon.ico",
  "gallery-03.jpg",
  "render",
  "missing.png",
];

async function main(): Promise<void> {
  const routes: ExtraRoutes = {};
  NAMES.forEach((name, i) => {
    if (name === "missing.png") return;
    const color = PALETTE[i % PALETTE.length] ?? [0, 0, 0];
    routes[`/img/${name}`] = {
      type: "image/png",
      body: solidPng(160 + i * 24, 120 + i * 12, color),
    };
  });
  const env = await startHarness(routes);
  try {
    for (const theme of ["light", "dark"]) {
      const boot = await env.open({ stayOnBoot: true, storedTheme: theme });
      await boot.page.clock.runFor(1000);
      await boot.page.waitForTimeout(500);
      await shot(boot.page, `boot-${theme}`);

      for (const width of [700, 1200]) {
        const tag = `${theme}-${width}`;
        const { page, backend, origin } = await env.open({
          viewport: { width, height: 760 },
          storedTheme: theme,
        });
        await shot(page, `idle-${tag}`);

        await page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
        await page.keyboard.press("Enter");
        await backend.emit("extract-progress", {
          page: 1,
          total_pages: 3,
          new_images: 12,
          total_images: 12,
          message: "Scanning page 1/3: https://example.com",
        });
        await page.clock.runFor(7000);
        await shot(page, `extracting-${tag}`);

        await backend.emit(
          "extract-complete",
          NAMES.map((n) => `${origin}/img/${n}`),
        );
        await page.getByRole("button", { name: /Console/ }).click();
        await page.waitForTimeout(800);
        await shot(page, `grid-${tag}`);

        await page.getByTestId("card").nth(1).click();
        await page.getByTestId("card").nth(2).click();
        await page.getByTestId("card").nth(3).hover();
        await page.clock.runFor(3100);
        await page.waitForTimeout(400);
        await shot(page, `grid-selected-${tag}`);

        await page.getByRole("button", { name: "Export" }).click();
        await page.waitForTimeout(200);
        await shot(page, `export-menu-${tag}`);
        await page.keyboard.press("Escape");

        await page.getByRole("button", { name: "List view" }).click();
        await page.waitForTimeout(300);
        await shot(page, `list-${tag}`);

        await page.getByRole("button", { name: "View full size" }).nth(2).click();
        await page.waitForTimeout(600);
        await shot(page, `lightbox-${tag}`);
        await page.keyboard.press("Escape");

        await page.getByPlaceholder("Search URL, name, size...").fill("zzz");
        await shot(page, `no-match-${tag}`);

        await page.getByPlaceholder("Paste a URL to extract images...").fill("example.org");
        await page.keyboard.press("Enter");
        await backend.emit("extract-complete", []);
        await page.waitForTimeout(300);
        await shot(page, `empty-${tag}`);

        await backend.emit(
          "extract-error",
          "No supported browser found (Chrome, Chromium or Edge)",
        );
        await page.waitForTimeout(300);
        await shot(page, `error-${tag}`);
      }
    }
    const update = await env.open({
      viewport: { width: 900, height: 680 },
      replies: {
        "shell:update_check": {
          ok: { version: "1.1.0", notes: "Faster crawls and a new export." },
        },
      },
    });
    await update.page.waitForTimeout(300);
    await shot(update.page, "update-prompt");
  } finally {
    await env.close();
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
