import { describe, expect, it } from "vitest";
import type { ImageFacts, Original } from "./commands";
import { ruleArgs, sizesText, summaryText, withOriginals } from "./originals";

const original = (url: string, width: number, height: number): Original => ({
  url,
  width,
  height,
  bytes: 1000,
  format: "jpeg",
  rule: "size suffix",
});

const measured = (width: number | null, height: number | null): ImageFacts => ({
  width,
  height,
  bytes: 10,
  format: "jpeg",
  error: null,
});

describe("originals", () => {
  it.each([
    ["", true, {}],
    ["\n  \n", true, {}],
    ["a → b\n\nc -> d", true, { rules: ["a → b", "c -> d"] }],
    ["", false, { builtIn: false }],
  ])("turns the rules %j with built-in %j into the arguments %j", (text, builtIn, args) => {
    expect(ruleArgs(text, builtIn)).toEqual(args);
  });

  it.each([
    [measured(300, 200), "300 × 200 → 2400 × 1600"],
    [measured(null, null), "→ 2400 × 1600"],
    [undefined, "→ 2400 × 1600"],
  ])("shows both sizes of %j", (facts, text) => {
    expect(sizesText(facts, original("o", 2400, 1600))).toBe(text);
  });

  it("counts the larger ones and averages the pixel gain of the measured ones", () => {
    const found = new Map([
      ["a", original("A", 600, 400)],
      ["b", original("B", 1200, 800)],
      ["c", original("C", 900, 600)],
    ]);
    const facts = new Map([
      ["a", measured(300, 200)],
      ["b", measured(300, 200)],
    ]);
    const text = summaryText(
      ["a", "b", "c", "d"],
      (url) => found.get(url),
      (url) => facts.get(url),
    );
    // (4 + 16) / 2 over the two measured results.
    expect(text).toBe("Originals: 3 of 4 larger (avg 10.0 × pixels)");
    expect(
      summaryText(
        ["d"],
        () => undefined,
        () => undefined,
      ),
    ).toBe("Originals: 0 of 1 larger");
  });

  it("replaces only the addresses that have an original, keeping order and repeats", () => {
    const found = new Map([["b", original("B", 2, 2)]]);
    expect(withOriginals(["a", "b", "c", "b"], (url) => found.get(url))).toEqual([
      "a",
      "B",
      "c",
      "B",
    ]);
  });
});
