// Duplicate grouping against the table of cases the command line's C++ grouping is checked
// with, so both keep the same pictures.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { keepLargestOfEachGroup } from "./group";
import { normaliseImageAddress } from "./normalise";

interface GroupingCase {
  case: string;
  pictures: { url: string; fingerprint: string | null; area: number }[];
  kept: string[];
}

const table = new URL("../../../tests/data/narrowing_cases.json", import.meta.url);
const cases = JSON.parse(readFileSync(table, "utf8")) as {
  grouping: GroupingCase[];
  normalising: [string, string][];
};

describe("the grouping shared with the command line", () => {
  it.each(cases.grouping)("$case", (c) => {
    const kept = keepLargestOfEachGroup(
      c.pictures.map((p) => p.url),
      c.pictures.map((p) => p.fingerprint),
      c.pictures.map((p) => p.area),
    );
    expect(kept).toEqual(c.kept);
  });

  it.each(cases.normalising)("normalises %s to %s", (address, expected) => {
    expect(normaliseImageAddress(address)).toBe(expected);
  });
});
