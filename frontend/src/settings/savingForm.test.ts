import { describe, expect, it } from "vitest";
import { connectionArgs, folderArgs, zipArgs } from "../lib/savingPrefs";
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

  it.each([
    [1, 2, {}],
    [6, 2, { connections: 6 }],
    [1, 3, { perHost: 3 }],
    [16, 6, { connections: 16, perHost: 6 }],
  ])("sends %j connections and %j per site as %j", (connections, perHost, args) => {
    expect(connectionArgs(connections, perHost)).toEqual(args);
    expect(zipArgs("", 0, connectionArgs(connections, perHost))).toEqual(args);
  });

  it("never sends ifExists with a ZIP", () => {
    expect(zipArgs("{n}", 5)).toEqual({ namePattern: "{n}", pauseMs: 5 });
  });
});
