// Page benchmark: 10,000 results receiving their measured facts in the built page, driven
// through Chromium with a real clock. probe-progress events arrive as the back end sends
// them, a batch of 100 to 300 results every 100 ms until all are measured; the page records
// its frames from the first event to the last and counts the cards that render again. Once
// in the list's own order, once sorted by Size, where every batch can reorder the cards.
// Prints figures; it asserts nothing. Run from frontend/: npm run bench:page
// BENCH_PROFILE=file.cpuprofile also records the page's script during the delivery (into
// file-facts.cpuprofile and file-facts-by-size.cpuprofile).
import type { ImageFacts } from "../../frontend/src/lib/commands";
import {
  solidPng,
  startHarness,
  type Harness,
} from "../../frontend/e2e/harness";
import { idleFrameInterval, profiled } from "./profile";

const COUNT = Number(process.env.BENCH_COUNT ?? 10_000);
const BATCH_EVERY_MS = 100;
const BATCH_SIZES = [100, 200, 300, 150, 250];
const picture = solidPng(160, 120, [58, 110, 165]);

type Result = ImageFacts & { index: number };

/** What the back end would report for picture `index`; every 50th one fails. */
function factsOf(index: number): Result {
  if (index % 50 === 49) {
    return {
      index,
      width: null,
      height: null,
      bytes: null,
      format: null,
      error: "HTTP 404",
    };
  }
  const formats = ["jpeg", "png", "webp", "gif"] as const;
  return {
    index,
    width: 200 + ((index * 37) % 3000),
    height: 150 + ((index * 53) % 2000),
    bytes: 20_000 + ((index * 7919) % 5_000_000),
    format: formats[index % formats.length] ?? null,
    error: null,
  };
}

/**
 * The batches in the order the back end answers: roughly list order, since six requests
 * in flight finish close to the order they started, with neighbours swapped.
 */
function batches(): Result[][] {
  const order = Array.from({ length: COUNT }, (_, i) => i);
  for (let i = 0; i + 1 < order.length; i += 3) {
    [order[i], order[i + 1]] = [order[i + 1] ?? 0, order[i] ?? 0];
  }
  const list: Result[][] = [];
  for (let start = 0, n = 0; start < order.length; n++) {
    const size = BATCH_SIZES[n % BATCH_SIZES.length] ?? 200;
    list.push(order.slice(start, start + size).map(factsOf));
    start += size;
  }
  return list;
}

interface Delivery {
  frames: number[];
  /** From each event's delivery to the start of the next frame. */
  toNextFrame: number[];
  longTasks: number[];
  /** Card renders while the facts arrived. */
  renders: number;
  /** Card elements built while the facts arrived (a card that moves is not built again). */
  built: number;
  /** Cards on screen, each of which the facts changed once. */
  cardsOnScreen: number;
  /** Card renders for one more batch that repeats facts already known. */
  rendersForRepeat: number;
  /** Milliseconds of main-thread work per batch, by kind. */
  busy: { script: number; style: number; layout: number; tasks: number };
}

async function deliver(
  env: Harness,
  sort: "default" | "size",
): Promise<Delivery> {
  const { page, context, backend, origin } = await env.open({
    realClock: true,
    viewport: { width: 1200, height: 800 },
    initScript: "window.__glimmerdockRenders = { cards: 0 };",
    replies: { probe_images: { hold: true } },
  });
  const images = Array.from(
    { length: COUNT },
    (_, i) => `${origin}/bench/p${i}.png`,
  );
  // An extraction that completes is what starts the measuring.
  await page
    .getByPlaceholder("Paste a URL to extract images...")
    .fill("a.test");
  await page.keyboard.press("Enter");
  await backend.emit("extract-complete", images);
  await page.getByTestId("card").first().waitFor();
  if ((await backend.calls("probe_images")).length !== 1) {
    throw new Error("the page did not probe the list");
  }
  if (sort === "size") {
    await page
      .getByRole("group", { name: "Sort" })
      .getByRole("button", { name: "Size", exact: true })
      .click();
  }
  // Lets the pictures on screen load and the extraction's toast settle.
  await page.waitForTimeout(1000);

  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const sample = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
  };
  const list = batches();
  const before = await sample();
  const result = await profiled(
    cdp,
    sort === "size" ? "facts-by-size" : "facts",
    () =>
      page.evaluate(
        async ({ list, total, every }) => {
          const counter = (
            window as unknown as { __glimmerdockRenders: { cards: number } }
          ).__glimmerdockRenders;
          const longTasks: number[] = [];
          const observer = new PerformanceObserver((entries) => {
            for (const entry of entries.getEntries())
              longTasks.push(entry.duration);
          });
          observer.observe({ type: "longtask" });
          let built = 0;
          const additions = new MutationObserver((records) => {
            for (const record of records)
              for (const node of record.addedNodes)
                if (node instanceof Element)
                  built += node.querySelectorAll("[data-testid=card]").length;
          });
          const gallery = document.querySelector("[data-testid=gallery]");
          if (gallery)
            additions.observe(gallery, { childList: true, subtree: true });
          const cardsOnScreen =
            document.querySelectorAll("[data-testid=card]").length;
          const frame = () =>
            new Promise<number>((r) => requestAnimationFrame(r));
          const frames: number[] = [];
          let running = true;
          let last = await frame();
          const watching = (async () => {
            while (running) {
              const now = await frame();
              frames.push(now - last);
              last = now;
            }
          })();

          counter.cards = 0;
          const toNextFrame: number[] = [];
          let done = 0;
          for (const results of list) {
            done += results.length;
            const start = performance.now();
            window.__glimmerdockEvent?.({
              event: "probe-progress",
              payload: { done, total, results },
            });
            requestAnimationFrame(() =>
              toNextFrame.push(performance.now() - start),
            );
            await new Promise((r) => setTimeout(r, every));
          }
          await frame();
          await frame();
          running = false;
          await watching;
          additions.disconnect();
          const renders = counter.cards;

          counter.cards = 0;
          window.__glimmerdockEvent?.({
            event: "probe-progress",
            payload: { done, total, results: list[0] },
          });
          await frame();
          await frame();
          observer.disconnect();
          return {
            frames,
            toNextFrame,
            longTasks,
            renders,
            built,
            cardsOnScreen,
            rendersForRepeat: counter.cards,
          };
        },
        { list, total: COUNT, every: BATCH_EVERY_MS },
      ),
  );
  const after = await sample();
  await cdp.detach();
  const busy = (name: string) =>
    ((after(name) - before(name)) * 1000) / list.length;
  return {
    ...result,
    busy: {
      script: busy("ScriptDuration"),
      style: busy("RecalcStyleDuration"),
      layout: busy("LayoutDuration"),
      tasks: busy("TaskDuration"),
    },
  };
}

function report(label: string, sort: "default" | "size", d: Delivery): void {
  const frames = [...d.frames].sort((a, b) => a - b);
  const median = frames[Math.floor(frames.length / 2)] ?? 0;
  const worst = frames[frames.length - 1] ?? 0;
  const over50 = frames.filter((f) => f > 50).length;
  const latest = Math.max(0, ...d.toNextFrame);
  const longest = Math.max(0, ...d.longTasks);
  console.log(
    `${label}: ${frames.length} frames, median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms, frames > 50 ms: ${over50} (goal: none)`,
  );
  console.log(
    `${label}: longest wait from an event to the next frame ${latest.toFixed(1)} ms; long tasks ${d.longTasks.length}, longest ${longest.toFixed(1)} ms`,
  );
  console.log(
    `${label}: main thread per batch: script ${d.busy.script.toFixed(2)} ms, style ${d.busy.style.toFixed(2)} ms, layout ${d.busy.layout.toFixed(2)} ms, all tasks ${d.busy.tasks.toFixed(2)} ms`,
  );
  if (sort === "default") {
    console.log(
      `${label}: ${d.renders} card renders for ${d.cardsOnScreen} cards on screen whose facts changed once (${(d.renders / Math.max(1, d.cardsOnScreen)).toFixed(2)} per changed card, goal 1); ${d.rendersForRepeat} for a batch of unchanged facts (goal 0)`,
    );
  } else {
    // Each batch reorders the list, so the cards on screen change: no goal per fact here.
    console.log(
      `${label}: ${d.renders} card renders, ${d.built} cards built (a moved card is not built again)`,
    );
  }
}

async function main(): Promise<void> {
  const env = await startHarness({
    "/bench/*": { type: "image/png", body: picture },
  });
  const { page } = await env.open({ realClock: true });
  const idle = await idleFrameInterval(page);
  const list = batches();
  console.log(
    `results: ${COUNT} in ${list.length} probe-progress batches, one every ${BATCH_EVERY_MS} ms`,
  );
  console.log(`idle frame interval (median): ${idle.toFixed(1)} ms`);
  report("facts, default order", "default", await deliver(env, "default"));
  report("facts, sorted by Size", "size", await deliver(env, "size"));
  await env.close();
}

main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
