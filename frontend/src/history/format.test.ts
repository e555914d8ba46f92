import { describe, expect, it } from "vitest";
import { ageLabel, hostOf, imageCountLabel, pathOf } from "./format";

describe("history row texts", () => {
  it.each([
    ["https://example.com", "example.com", "/"],
    ["https://example.com/", "example.com", "/"],
    ["http://example.com/gallery/a", "example.com", "/gallery/a"],
    ["https://shop.example.com/list?page=2&sort=new", "shop.example.com", "/list?page=2&sort=new"],
    ["https://example.com:8080/x", "example.com:8080", "/x"],
    ["ftp://example.com/x", "ftp:", "//example.com/x"],
  ])("splits %s into host %s and path %s", (url, host, path) => {
    expect([hostOf(url), pathOf(url)]).toEqual([host, path]);
  });

  it.each([
    [0, "0 imgs"],
    [1, "1 img"],
    [2, "2 imgs"],
  ])("labels %i images as %s", (count, label) => {
    expect(imageCountLabel(count)).toBe(label);
  });

  const now = 1_700_000_000;
  it.each([
    [0, "just now"],
    [44, "just now"],
    [45, "1m ago"],
    [89, "1m ago"],
    [90, "2m ago"],
    [3599, "60m ago"],
    [3600, "1h ago"],
    [5400, "2h ago"],
    [86_399, "24h ago"],
    [86_400, "1d ago"],
    [30 * 86_400 - 1, "30d ago"],
    [30 * 86_400, "1mo ago"],
    [365 * 86_400 - 1, "12mo ago"],
    [365 * 86_400, "1y ago"],
    [-120, "just now"],
  ])("reads an age of %i s as %s", (seconds, label) => {
    expect(ageLabel(now - seconds, now * 1000 + 999)).toBe(label);
  });
});
