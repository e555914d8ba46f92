import { describe, expect, it } from "vitest";
import {
  completeLine,
  completionToast,
  progressLine,
  progressMessage,
  progressPercent,
  progressView,
} from "./lines";

describe("download texts", () => {
  it.each([
    ["done", "  [3/10] 0003_a.jpg"],
    ["failed", "  [3/10] FAIL: 0003_a.jpg"],
    ["skipped", null],
  ])("logs a %s image as %j", (status, line) => {
    expect(progressLine({ current: 3, total: 10, filename: "0003_a.jpg", status })).toBe(line);
  });

  it("turns progress into a percentage and a status message", () => {
    const p = { current: 3, total: 10, filename: "x", status: "done" };
    expect([progressPercent(p), progressMessage(p)]).toEqual([30, "Downloading 3/10..."]);
  });

  // Image 7 of 10 finishing third over several connections is 30 %, not 70 %.
  it.each([
    [null, { progress: 70, statusMessage: "Downloading 7/10..." }],
    [3, { progress: 30, statusMessage: "Downloading 3 of 10..." }],
  ])("with %j images counted shows %j", (handled, view) => {
    expect(progressView({ current: 7, total: 10, filename: "x", status: "done" }, handled)).toEqual(
      view,
    );
  });

  it.each([
    [{ downloaded: 10, failed: 0, skipped: 0 }, "Downloaded 10 images"],
    [{ downloaded: 8, failed: 2, skipped: 0 }, "Downloaded 8 images (2 failed)"],
    [{ downloaded: 0, failed: 0, skipped: 10 }, "Downloaded 0 images (10 skipped)"],
    [{ downloaded: 5, failed: 2, skipped: 3 }, "Downloaded 5 images (2 failed, 3 skipped)"],
  ])("toasts %j as %s", (stats, toast) => {
    expect(completionToast(stats)).toBe(toast);
  });

  it("ends the log with the totals after a blank line", () => {
    expect(completeLine({ downloaded: 8, failed: 2, skipped: 1 })).toBe(
      "\nDone! Downloaded: 8 | Failed: 2 | Skipped: 1",
    );
  });
});
