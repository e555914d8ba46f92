// The page's filters against the table of cases the command line's C++ filters are checked
// with, so both keep the same pictures.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import type { ImageFacts } from "../lib/commands";
import { NO_EXACT, NO_FILTERS, shownList, type TypeFilter } from "./filters";

const table = new URL("../../../tests/data/narrowing_cases.json", import.meta.url);
const cases = JSON.parse(readFileSync(table, "utf8")) as { narrowing: NarrowingCase[] };

interface NarrowingCase {
  case: string;
  types?: string[];
  minWidth?: number;
  minHeight?: number;
  minKb?: number;
  match?: string[];
  exclude?: string[];
  pictures: { url: string; facts?: ImageFacts | null }[];
  kept: string[];
}

/**
 * The page shows one type and one pattern at a time; the command line's lists mean "any of
 * these types", "any of these patterns" and "none of these exclusions", each a view of the page.
 */
function pageKeeps(c: NarrowingCase): string[] {
  const images = c.pictures.map((p) => p.url);
  const facts = new Map(c.pictures.map((p) => [p.url, p.facts ?? undefined]));
  const exact = {
    ...NO_EXACT,
    minWidth: c.minWidth ?? null,
    minHeight: c.minHeight ?? null,
    minKb: c.minKb ?? null,
  };
  const shown = (type: TypeFilter, pattern: string, exclude: boolean) =>
    new Set(
      shownList(images, { ...NO_FILTERS, type, exact: { ...exact, pattern, exclude } }, (url) =>
        facts.get(url),
      ),
    );
  const views: Set<string>[][] = [
    (c.types ?? ["all"]).map((type) => shown(type as TypeFilter, "", false)),
    (c.match ?? [""]).map((pattern) => shown("all", pattern, false)),
    ...(c.exclude ?? []).map((pattern) => [shown("all", pattern, true)]),
  ];
  return images.filter((url) => views.every((anyOf) => anyOf.some((view) => view.has(url))));
}

describe("the filters shared with the command line", () => {
  it.each(cases.narrowing)("$case", (c) => {
    expect(pageKeeps(c)).toEqual(c.kept);
  });
});
