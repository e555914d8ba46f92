import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import type { Page } from "playwright-core";
import {
  nextFrame,
  solidPng,
  startHarness,
  type FakeBackend,
  type Harness,
  type Replies,
} from "./harness";

const RED: [number, number, number] = [225, 29, 72];
const png = (size: number) => ({ type: "image/png", body: solidPng(size, size, RED) });

let env: Harness;
before(async () => {
  env = await startHarness({
    "/img/a-small.png": png(40),
    "/img/a-large.png": png(120),
    "/img/a-mid.png": png(80),
    "/img/b.png": png(60),
    "/img/p-300x200.png": png(30),
    "/img/p.png": png(90),
    "/img/new-1.png": png(20),
    "/img/new-2.png": png(20),
    "/img/new-3.png": png(20),
  });
});
after(async () => {
  await env.close();
});

/** An unpadded Base64 fingerprint: eight bytes of `fill` with the lowest `flipped` bits inverted. */
function print(fill: number, flipped = 0): string {
  const bytes = Buffer.alloc(8, fill);
  for (let i = 0; i < flipped; i++) bytes[7 - (i >> 3)]! ^= 1 << (i & 7);
  return bytes.toString("base64").replace(/=+$/, "");
}

async function extracted(replies: Replies, paths: string[]) {
  const opened = await env.open({ replies });
  const urls = paths.map((path) => `${opened.origin}${path}`);
  await opened.page.getByPlaceholder("Paste a URL to extract images...").fill("example.com");
  await opened.page.keyboard.press("Enter");
  await opened.backend.emit("extract-complete", urls);
  await opened.page.getByText(`Found ${urls.length} images`).waitFor();
  await opened.page.clock.runFor(3100);
  return { ...opened, urls };
}

/** Addresses the list view shows, in order. */
async function shownUrls(page: Page): Promise<string[]> {
  await page.getByRole("button", { name: "List view" }).click();
  await nextFrame(page);
  return page.getByTestId("gallery").locator(".row-url").allTextContents();
}

const remaining = (page: Page) => page.getByTestId("count-badge").innerText();
const hashCalls = (backend: FakeBackend) => backend.calls("hash_images");

describe("remove duplicates", () => {
  it("shows scan progress, keeps the largest of each group and toasts the count", async () => {
    const paths = ["/img/a-small.png", "/img/b.png", "/img/a-large.png", "/img/a-mid.png"];
    const { page, backend, urls } = await extracted({ hash_images: { hold: true } }, paths);
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    const box = page.getByTestId("scan-box");
    await box.getByText("Scanning").waitFor();
    assert.deepEqual(await hashCalls(backend), [{ urls }]);
    await backend.emit("hash-progress", { done: 1, total: 4 });
    await box.getByText("1/4").waitFor();

    // a-small, a-large and a-mid are within 5 bits of each other; b is far from all.
    await backend.release("hash_images", {
      ok: [print(0x00), print(0xff), print(0x00, 5), print(0x00, 3)],
    });
    await page.getByText("Removed 2 duplicates — kept largest").waitFor();
    assert.equal(await remaining(page), "2 images");
    assert.deepEqual(await shownUrls(page), [urls[1], urls[2]]);
  });

  it("groups by address when the fingerprints cannot be had", async () => {
    const { page } = await extracted({ hash_images: { err: "runtime gone" } }, [
      "/img/p-300x200.png",
      "/img/p.png",
      "/img/b.png",
    ]);
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByText("Removed 1 duplicate — kept largest").waitFor();
    assert.equal(await remaining(page), "2 images");
  });

  it("says so when nothing is alike", async () => {
    const { page } = await extracted({ hash_images: { ok: [print(0x00), print(0xff)] } }, [
      "/img/a-small.png",
      "/img/b.png",
    ]);
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByText("No duplicates found").waitFor();
    assert.equal(await remaining(page), "2 images");
  });

  it("keeps the picture whose measured size is largest, loading only the unmeasured ones", async () => {
    const { page, backend, urls } = await extracted(
      { probe_images: { hold: true }, hash_images: { ok: [print(0x00), print(0x00)] } },
      ["/img/a-small.png", "/img/a-large.png"],
    );
    // The back end measured the first picture larger than the second one loads in the page.
    await backend.emit("probe-progress", {
      done: 1,
      total: 2,
      results: [{ index: 0, width: 500, height: 500, bytes: 900, format: "png", error: null }],
    });
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByText("Removed 1 duplicate — kept largest").waitFor();
    assert.deepEqual(await shownUrls(page), [urls[0]]);
  });

  it("gives up on an image that never loads after 15 seconds and counts it as the smallest", async () => {
    const { page, urls } = await extracted({ hash_images: { ok: [print(0x00), print(0x00)] } }, [
      "/img/stuck.png",
      "/img/a-large.png",
    ]);
    await page.route("**/img/stuck.png", () => {});
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByTestId("scan-box").waitFor();
    // Loading the same picture once more resolves once the shared resource has loaded, and the
    // measuring load, registered first, has then had its load event; only the stuck one is left.
    await page.evaluate(
      (url) =>
        new Promise((done) => {
          const image = new Image();
          image.onload = image.onerror = () => done(null);
          image.src = url;
        }),
      urls[1] ?? "",
    );
    await page.clock.runFor(14_000);
    assert.equal(await page.getByTestId("scan-box").count(), 1);
    await page.clock.runFor(1_000);
    await page.getByText("Removed 1 duplicate — kept largest").waitFor();
    assert.deepEqual(await shownUrls(page), [urls[1]]);
  });

  it("selects the survivors when Select all is pressed as the shorter list appears", async () => {
    const { page, backend } = await extracted({ hash_images: { hold: true } }, [
      "/img/a-small.png",
      "/img/b.png",
      "/img/a-large.png",
    ]);
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByTestId("scan-box").waitFor();
    // The click lands in the first moment the shorter list is on screen, before anything
    // React defers past drawing it has run.
    await page.evaluate(() => {
      const badge = document.querySelector("[data-testid=count-badge]")!;
      const watch = new MutationObserver(() => {
        if (badge.textContent !== "2 images") return;
        watch.disconnect();
        [...document.querySelectorAll("button")]
          .find((button) => button.textContent === "Select all")!
          .click();
      });
      watch.observe(badge, { childList: true, characterData: true, subtree: true });
    });
    await backend.release("hash_images", { ok: [print(0x00), print(0xff), print(0x00, 5)] });
    await page.getByText("Removed 1 duplicate — kept largest").waitFor();
    await page.getByRole("button", { name: "Download 2" }).waitFor();
    assert.equal(
      await page.getByRole("button", { name: "Select all" }).getAttribute("aria-pressed"),
      "true",
    );
  });

  it("never writes its survivors over the list of an extraction started meanwhile", async () => {
    const { page, backend, origin } = await extracted({ hash_images: { hold: true } }, [
      "/img/a-small.png",
      "/img/a-large.png",
    ]);
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByTestId("scan-box").waitFor();
    await page.getByPlaceholder("Paste a URL to extract images...").fill("example.org");
    await page.keyboard.press("Enter");
    const newer = ["/img/new-1.png", "/img/new-2.png", "/img/new-3.png"].map((p) => origin + p);
    await backend.emit("extract-complete", newer);
    await page.getByText("Found 3 images").waitFor();
    await backend.release("hash_images", { ok: [print(0x00), print(0x00)] });
    await page.getByRole("button", { name: "Remove duplicates" }).waitFor();
    assert.equal(await remaining(page), "3 images");
    assert.deepEqual(await page.locator(".toast-message").allTextContents(), ["Found 3 images"]);
  });

  it("never writes its survivors over a newer list that completes while it waits", async () => {
    const { page, backend, origin } = await env.open({ replies: { hash_images: { hold: true } } });
    const field = page.getByPlaceholder("Paste a URL to extract images...");
    await field.fill("example.com");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Stop" }).click();
    await field.fill("example.org");
    await page.keyboard.press("Enter");
    // The stopped run's late list arrives first; the removal starts on it.
    const late = ["/img/a-small.png", "/img/a-mid.png", "/img/a-large.png", "/img/b.png"];
    await backend.emit(
      "extract-complete",
      late.map((p) => origin + p),
    );
    await page.getByRole("button", { name: "Remove duplicates" }).click();
    await page.getByTestId("scan-box").waitFor();
    const newer = ["/img/new-1.png", "/img/new-2.png", "/img/new-3.png"].map((p) => origin + p);
    await backend.emit("extract-complete", newer);
    await backend.release("hash_images", {
      ok: [print(0x00), print(0x00, 3), print(0x00, 5), print(0xff)],
    });
    await page.getByRole("button", { name: "Remove duplicates" }).waitFor();
    assert.equal(await remaining(page), "3 images");
    assert.deepEqual(await shownUrls(page), newer);
    const toasts = await page.locator(".toast-message").allTextContents();
    assert.ok(!toasts.some((t) => t.startsWith("Removed")), toasts.join(" | "));
  });
});
