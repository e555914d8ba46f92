// A log of at most a fixed number of lines whose screen copy is refreshed at most once per
// animation frame, however many lines arrive in between: a busy crawl prints many lines a
// second and each repaint of the console costs a layout.
import { useEffect, useMemo, useState } from "react";

export const LOG_LIMIT = 500;

export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const animationFrames: FrameScheduler = {
  request: (callback) => window.requestAnimationFrame(callback),
  cancel: (handle) => window.cancelAnimationFrame(handle),
};

export class LogBuffer {
  private lines: string[] = [];
  private scheduled: number | null = null;

  constructor(
    private readonly publish: (lines: readonly string[]) => void,
    private readonly frames: FrameScheduler = animationFrames,
    private readonly limit = LOG_LIMIT,
  ) {}

  /** Adds a line; the screen copy follows at the next animation frame. */
  append(line: string): void {
    this.lines.push(line);
    if (this.lines.length > this.limit) this.lines.splice(0, this.lines.length - this.limit);
    if (this.scheduled === null) {
      this.scheduled = this.frames.request(() => {
        this.scheduled = null;
        this.publish(this.lines.slice());
      });
    }
  }

  /** Adds a line and shows the log at once. */
  appendNow(line: string): void {
    this.append(line);
    this.flush();
  }

  /** Replaces the whole log and shows it at once. */
  replace(lines: readonly string[]): void {
    this.lines = lines.slice(-this.limit);
    this.flush();
  }

  flush(): void {
    this.cancel();
    this.publish(this.lines.slice());
  }

  cancel(): void {
    if (this.scheduled !== null) {
      this.frames.cancel(this.scheduled);
      this.scheduled = null;
    }
  }
}

/** A LogBuffer bound to React state; a pending repaint is dropped when the owner unmounts. */
export function useLogBuffer(): { lines: readonly string[]; buffer: LogBuffer } {
  const [lines, setLines] = useState<readonly string[]>([]);
  const [buffer] = useState(() => new LogBuffer(setLines));
  useEffect(() => () => buffer.cancel(), [buffer]);
  return useMemo(() => ({ lines, buffer }), [lines, buffer]);
}
