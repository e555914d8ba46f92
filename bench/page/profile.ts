// What the page benchmarks share: the browser's idle frame cadence and an optional script
// profile of one phase, summed by function. BENCH_PROFILE=file.cpuprofile writes each
// phase's profile beside that name, as file-<phase>.cpuprofile.
import { writeFileSync } from "node:fs";
import type { Opened } from "../../frontend/e2e/harness";

type Page = Opened["page"];
type CDPSession = Awaited<ReturnType<Opened["context"]["newCDPSession"]>>;

const PROFILE = process.env.BENCH_PROFILE;

interface ProfileNode {
  id: number;
  callFrame: { functionName: string; url: string; lineNumber: number };
}

/** Milliseconds of self time per function, most first. */
function selfTimes(profile: {
  nodes: ProfileNode[];
  samples?: number[];
  timeDeltas?: number[];
}): [string, number][] {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const totals = new Map<string, number>();
  (profile.samples ?? []).forEach((id, i) => {
    const frame = byId.get(id)?.callFrame;
    if (!frame) return;
    const file = frame.url.split("/").pop() ?? "";
    const key = `${frame.functionName || "(anonymous)"} ${file}:${frame.lineNumber + 1}`;
    totals.set(
      key,
      (totals.get(key) ?? 0) + (profile.timeDeltas?.[i] ?? 0) / 1000,
    );
  });
  return [...totals].sort((a, b) => b[1] - a[1]);
}

/**
 * Runs `phase`, recording the page's script meanwhile when BENCH_PROFILE names a file; then
 * writes the profile and prints the functions that took the most time.
 */
export async function profiled<T>(
  cdp: CDPSession,
  label: string,
  phase: () => Promise<T>,
): Promise<T> {
  if (!PROFILE) return phase();
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  const result = await phase();
  const { profile } = await cdp.send("Profiler.stop");
  const file = PROFILE.replace(/(\.cpuprofile)?$/, `-${label}$1`);
  writeFileSync(file, JSON.stringify(profile));
  for (const [name, ms] of selfTimes(profile).slice(0, 15)) {
    console.log(`profile ${label}: ${ms.toFixed(0).padStart(6)} ms  ${name}`);
  }
  return result;
}

/**
 * The browser's own frame cadence with nothing to do: headless software rendering may pace
 * frames slower than a display would, which bounds every frame figure.
 */
export function idleFrameInterval(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const intervals: number[] = [];
    let last = await new Promise<number>((r) => requestAnimationFrame(r));
    for (let i = 0; i < 120; i++) {
      const now = await new Promise<number>((r) => requestAnimationFrame(r));
      intervals.push(now - last);
      last = now;
    }
    intervals.sort((a, b) => a - b);
    return intervals[60] ?? 0;
  });
}
