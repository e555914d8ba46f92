import { describe, expect, it } from "vitest";
import { LogBuffer, type FrameScheduler } from "./logBuffer";

function manualFrames() {
  const queue = new Map<number, () => void>();
  let next = 1;
  const frames: FrameScheduler = {
    request(callback) {
      queue.set(next, callback);
      return next++;
    },
    cancel(handle) {
      queue.delete(handle);
    },
  };
  const run = () => {
    const callbacks = [...queue.values()];
    queue.clear();
    callbacks.forEach((cb) => cb());
  };
  return { frames, run, pending: () => queue.size };
}

describe("LogBuffer", () => {
  it("repaints once for 300 lines that arrive within one frame", () => {
    const published: (readonly string[])[] = [];
    const { frames, run, pending } = manualFrames();
    const log = new LogBuffer((lines) => published.push(lines), frames);
    for (let i = 0; i < 300; i++) log.append(`line ${i}`);
    expect(pending()).toBe(1);
    expect(published).toHaveLength(0);
    run();
    expect(published).toHaveLength(1);
    expect(published[0]).toHaveLength(300);
  });

  it("keeps the last 500 of 600 lines", () => {
    let shown: readonly string[] = [];
    const { frames, run } = manualFrames();
    const log = new LogBuffer((lines) => (shown = lines), frames);
    for (let i = 0; i < 600; i++) log.append(`line ${i}`);
    run();
    expect(shown).toHaveLength(500);
    expect(shown[0]).toBe("line 100");
    expect(shown[499]).toBe("line 599");
  });

  it("shows a replaced log at once and drops the repaint that was scheduled", () => {
    const published: (readonly string[])[] = [];
    const { frames, run, pending } = manualFrames();
    const log = new LogBuffer((lines) => published.push(lines), frames);
    log.append("old");
    log.replace(["Extracting from: https://a.test"]);
    expect(pending()).toBe(0);
    run();
    expect(published).toEqual([["Extracting from: https://a.test"]]);
  });
});
