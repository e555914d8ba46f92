import { beforeEach, describe, expect, it, vi } from "vitest";
import { SAVED_PROFILE_KEY, SCOPE_KEY, crawlArgs, readCrawlSettings } from "./crawlSettings";

describe("crawl settings", () => {
  beforeEach(() => {
    const items = new Map<string, string>();
    vi.stubGlobal("localStorage", {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => items.set(key, value),
    });
  });

  it.each([
    [{ scope: "host", savedProfile: false }, {}],
    [{ scope: "site", savedProfile: false }, { scope: "site" }],
    [
      { scope: "folder", savedProfile: true },
      { scope: "folder", saved_profile: true },
    ],
    [{ scope: "host", savedProfile: true }, { saved_profile: true }],
  ] as const)("sends %j as %j, leaving defaults out", (settings, args) => {
    expect(crawlArgs(settings)).toEqual(args);
  });

  it.each([
    [null, null, { scope: "host", savedProfile: false }],
    ["site", "true", { scope: "site", savedProfile: true }],
    ["folder", "false", { scope: "folder", savedProfile: false }],
    ["galaxy", "yes", { scope: "host", savedProfile: false }],
    ["SITE", "TRUE", { scope: "host", savedProfile: false }],
  ])("reads stored %j and %j as %j", (scope, profile, settings) => {
    if (scope !== null) localStorage.setItem(SCOPE_KEY, scope);
    if (profile !== null) localStorage.setItem(SAVED_PROFILE_KEY, profile);
    expect(readCrawlSettings()).toEqual(settings);
  });
});
