import { describe, expect, it } from "vitest";
import { folderArgs, zipArgs } from "../lib/savingPrefs";
import { pauseMsFromSeconds } from "./savingForm";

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
    [["{n}", "skip", 0], { namePattern: "{n}" }],
    [["", "keep_both", 250], { ifExists: "keep_both", pauseMs: 250 }],
  ] as const)(
    "turns the settings %j into the folder arguments %j",
    ([pattern, ifExists, pause], args) => {
      expect(folderArgs(pattern, ifExists, pause)).toEqual(args);
    },
  );

  it("never sends ifExists with a ZIP", () => {
    expect(zipArgs("{n}", 5)).toEqual({ namePattern: "{n}", pauseMs: 5 });
  });
});
