import { writeFileSync } from "node:fs";
import { solidPng, startHarness } from "./harness";
const picture = solidPng(160, 120, [58, 110, 165]);
const env = await startHarness({ "/bench/*": { type: "image/png", body: picture } });
const { page, origin } = await env.open({ realClock: true, viewport: { width: 1200, height: 800 } });
const images = Array.from({ length: 10000 }, (_, i) => `${origin}/bench/p${i}.png`);
await page.evaluate((list) => window.__glimmerdockEvent?.({ event: "extract-complete", payload: list }), images);
await page.waitForTimeout(1000);
const browser = page.context().browser()!;
await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "cc", "v8", "loading", "benchmark", "toplevel"] });
const frames = await page.evaluate(async () => {
  const scroller = document.querySelector<HTMLElement>("[data-testid=gallery]")!;
  const intervals: number[] = [];
  let last = await new Promise<number>((r) => requestAnimationFrame(r));
  for (let i = 0; i < 1500 && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1; i++) {
    scroller.scrollTop += 120;
    const now = await new Promise<number>((r) => requestAnimationFrame(r));
    intervals.push(now - last);
    last = now;
  }
  return intervals;
});
const buf = await browser.stopTracing();
writeFileSync("/tmp/trace.json", buf);
console.log("frames", frames.length, "over50", frames.filter((f) => f > 50).length);
await env.close();
