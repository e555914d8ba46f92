import { describe, expect, it } from "vitest";
import { normalizeAddress } from "./url";

describe("normalizeAddress", () => {
  it.each([
    ["example.com", "https://example.com"],
    ["  http://example.com/a  ", "http://example.com/a"],
    ["https://x.test", "https://x.test"],
    ["HTTP://x.test", "https://HTTP://x.test"],
    ["httpbin.org", "httpbin.org"],
    ["   ", null],
  ])("%j becomes %j", (text, address) => {
    expect(normalizeAddress(text)).toBe(address);
  });
});
