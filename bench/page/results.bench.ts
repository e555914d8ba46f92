// Page benchmark: 10,000 results in the built page, driven through Chromium with a real
// clock. Prints figures; it asserts nothing. Run from frontend/: npm run bench:page
// BENCH_PROFILE=file.cpuprofile also records the page's script during the scroll (into
// file-scroll.cpuprofile) and prints the functions that took the most time.
import { solidPng, startHarness } from "../../frontend/e2e/harness";
import { idleFrameInterval, profiled } from "./profile";

const COUNT = Number(process.env.BENCH_COUNT ?? 10_000);
const picture = solidPng(160, 120, [58, 110, 165]);

async function main(): Promise<void> {
  const env = await startHarness({
    "/bench/*": { type: "image/png", body: picture },
  });
  const { page, context, origin } = await env.open({
    realClock: true,
    viewport: { width: 1200, height: 800 },
    initScript: "window.__glimmerdockRenders = { cards: 0 };",
  });
  const images = Array.from(
    { length: COUNT },
    (_, i) => `${origin}/bench/p${i}.png`,
  );

  const idle = await idleFrameInterval(page);

  // First render: from the event to the first painted frame that holds the gallery.
  const firstRender = await page.evaluate((list) => {
    return new Promise<number>((done) => {
      const start = performance.now();
      window.__glimmerdockEvent?.({ event: "extract-complete", payload: list });
      const check = () => {
        if (document.querySelector("[data-testid=card]")) {
          requestAnimationFrame(() => done(performance.now() - start));
        } else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
  }, images);

  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const sample = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
  };
  const before = await sample();
  // Scroll top to bottom, 120 px per frame, and record the interval between frames.
  const frames = await profiled(cdp, "scroll", () =>
    page.evaluate(async () => {
      const scroller = document.querySelector<HTMLElement>(
        "[data-testid=gallery]",
      );
      if (!scroller) throw new Error("no gallery");
      const intervals: number[] = [];
      let last = await new Promise<number>((r) => requestAnimationFrame(r));
      while (
        scroller.scrollTop + scroller.clientHeight <
        scroller.scrollHeight - 1
      ) {
        scroller.scrollTop += 120;
        const now = await new Promise<number>((r) => requestAnimationFrame(r));
        intervals.push(now - last);
        last = now;
      }
      return intervals;
    }),
  );
  const after = await sample();
  const busy = (name: string) =>
    ((after(name) - before(name)) * 1000) / Math.max(1, frames.length);
  frames.sort((a, b) => a - b);
  const median = frames[Math.floor(frames.length / 2)] ?? 0;
  const worst = frames[frames.length - 1] ?? 0;
  const p95 = frames[Math.floor(frames.length * 0.95)] ?? 0;
  const over50 = frames.filter((f) => f > 50).length;

  // One selection toggle: how many cards render again.
  await page.evaluate(() => {
    const scroller = document.querySelector<HTMLElement>(
      "[data-testid=gallery]",
    );
    if (scroller) scroller.scrollTop = 0;
  });
  // The cards at the top are built after the jump, later on a busy machine: the count starts
  // once 300 ms pass without a card render.
  for (let i = 0; i < 20; i++) {
    const renders = await page.evaluate(() => {
      const counter = (
        window as unknown as { __glimmerdockRenders: { cards: number } }
      ).__glimmerdockRenders;
      const seen = counter.cards;
      counter.cards = 0;
      return seen;
    });
    if (i > 0 && renders === 0) break;
    await page.waitForTimeout(300);
  }
  await page.getByTestId("card").nth(2).click();
  await page.waitForTimeout(300);
  const rerendered = await page.evaluate(
    () =>
      (window as unknown as { __glimmerdockRenders: { cards: number } })
        .__glimmerdockRenders.cards,
  );

  // Memory with the 10,000 results on screen.
  await cdp.send("HeapProfiler.collectGarbage");
  const metric = await sample();

  console.log(`results: ${COUNT}`);
  console.log(`idle frame interval (median): ${idle.toFixed(1)} ms`);
  console.log(
    `first render of results view: ${firstRender.toFixed(1)} ms (goal < 150)`,
  );
  console.log(
    `scroll top to bottom: ${frames.length} frames, median ${median.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, worst ${worst.toFixed(1)} ms, frames > 50 ms: ${over50} (goal: none, median < 16.7)`,
  );
  console.log(
    `main thread per scroll frame: script ${busy("ScriptDuration").toFixed(2)} ms, style ${busy("RecalcStyleDuration").toFixed(2)} ms, layout ${busy("LayoutDuration").toFixed(2)} ms, all tasks ${busy("TaskDuration").toFixed(2)} ms`,
  );
  console.log(`cards rendered by one selection toggle: ${rerendered} (goal 1)`);
  console.log(
    `JS heap used: ${(metric("JSHeapUsedSize") / 1048576).toFixed(1)} MB of ${(metric("JSHeapTotalSize") / 1048576).toFixed(1)} MB; DOM nodes: ${metric("Nodes")} (goal < 150 MB)`,
  );
  await env.close();
}

main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
