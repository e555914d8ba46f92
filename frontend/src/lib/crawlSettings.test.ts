import { describe, expect, it } from "vitest";
import { crawlArgs, decodeFlag, decodeScope } from "./crawlSettings";

describe("crawl settings", () => {
  it.each([
    [{ scope: "host", savedProfile: false }, {}],
    [{ scope: "site", savedProfile: false }, { scope: "site" }],
    [
      { scope: "folder", savedProfile: true },
      { scope: "folder", savedProfile: true },
    ],
    [{ scope: "host", savedProfile: true }, { savedProfile: true }],
  ] as const)("sends %j as %j, leaving defaults out", (settings, args) => {
    expect(crawlArgs(settings)).toEqual(args);
  });

  it.each([
    ["host", "host"],
    ["site", "site"],
    ["folder", "folder"],
    ["galaxy", null],
    ["SITE", null],
    ["", null],
  ])("reads a stored scope %j as %j", (text, scope) => {
    expect(decodeScope(text)).toBe(scope);
  });

  it.each([
    ["true", true],
    ["false", false],
    ["TRUE", null],
    ["1", null],
  ])("reads a stored profile choice %j as %j", (text, on) => {
    expect(decodeFlag(text)).toBe(on);
  });
});
