import { describe, expect, it } from "vitest";
import { formatBootProgress, nextBootProgress } from "./boot";
import { formatElapsed } from "./clock";
import { installPercent } from "./update";

describe("elapsed clock", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m 0s"],
    [125, "2m 5s"],
    [3600, "60m 0s"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("boot progress", () => {
  it.each([
    [6, "06%"],
    [9.9, "09%"],
    [99.5, "99%"],
    [104, "99%"],
  ])("figure %d shows %s", (value, text) => {
    expect(formatBootProgress(value)).toBe(text);
  });

  it("grows by less than 6 per step below 92 and then stands still", () => {
    expect(nextBootProgress(6, 0.5)).toBe(9);
    expect(nextBootProgress(91.9, 0.99)).toBeCloseTo(97.84);
    expect(nextBootProgress(92, 0.99)).toBe(92);
  });
});

describe("update download figure", () => {
  it("is a whole percentage of a known total and absent without one", () => {
    expect(installPercent(333, 1000)).toBe(33);
    expect(installPercent(5, 0)).toBeNull();
  });
});
