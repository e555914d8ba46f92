import { describe, expect, it } from "vitest";
import { folderArgs, zipArgs } from "../lib/saving";
import { pauseMsFromSeconds } from "./saving";

describe("saving settings", () => {
  it.each([
    ["0", 0],
    ["1.5", 1500],
    ["10", 10000],
    ["0.0004", 0],
    ["10.001", null],
    ["-1", null],
    ["", null],
    ["x", null],
  ])("takes a pause of %j seconds as %j ms", (text, ms) => {
    expect(pauseMsFromSeconds(text)).toBe(ms);
  });

  it.each([
    [["", "skip", 0], {}],
    [["{n}", "skip", 0], { name_pattern: "{n}" }],
    [["", "keep_both", 250], { if_exists: "keep_both", pause_ms: 250 }],
  ] as const)(
    "turns the settings %j into the folder arguments %j",
    ([pattern, ifExists, pause], args) => {
      expect(folderArgs(pattern, ifExists, pause)).toEqual(args);
    },
  );

  it("never sends if_exists with a ZIP", () => {
    expect(zipArgs("{n}", 5)).toEqual({ name_pattern: "{n}", pause_ms: 5 });
  });
});
