import { describe, expect, it } from "vitest";
import { startingConsoleHeight } from "./console";

describe("starting console height", () => {
  it.each([
    [680, 80],
    [700, 100],
    [780, 180],
    [1200, 180],
    [500, 80],
  ])("for a %i px window is %i px", (windowHeight, height) => {
    expect(startingConsoleHeight(windowHeight)).toBe(height);
  });
});
