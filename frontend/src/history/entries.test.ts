import { describe, expect, it } from "vitest";
import { readHistory } from "./entries";

describe("reading the history answer", () => {
  const good = { url: "https://example.com", image_count: 3, last_extracted_at: 1_700_000_000 };

  it.each([null, {}, "[]", 7])("refuses %j as a list", (answer) => {
    expect(readHistory(answer)).toBeNull();
  });

  it("keeps well-formed entries in order and drops the ones a row could not show", () => {
    const other = { ...good, url: "https://b.example" };
    expect(
      readHistory([good, null, { ...good, url: 5 }, { url: "x", image_count: "3" }, other]),
    ).toEqual([good, other]);
  });
});
