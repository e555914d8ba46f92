// What the results view derives from image URLs and their measured facts: size hints, type
// counts, and the filtered, sorted list it shows.
import type { ImageFacts, ImageFormat, LibraryMark } from "../lib/commands";
import { formatOfExtension } from "../lib/imageFormats";
import { hiddenAsHad } from "../lib/library";
import { extension, fileName } from "../lib/imageName";
import { measuredSize } from "../lib/measuredFacts";

export type SortOrder = "default" | "name" | "ext" | "size" | "weight";
export type TypeFilter = "all" | "jpg" | "png" | "gif" | "svg" | "webp" | "other";
export type SizeFilter = "all" | "small" | "medium" | "large";

/** The filters on measured facts and on the whole address; null or empty: not in force. */
export interface ExactFilters {
  minWidth: number | null;
  minHeight: number | null;
  /** Kilobytes of 1024 bytes. */
  minKb: number | null;
  /** The whole address, "*" standing for any text; without "*", any part of it. */
  pattern: string;
  /** Drop the addresses that match instead of keeping them. */
  exclude: boolean;
}

export interface Filters {
  search: string;
  type: TypeFilter;
  size: SizeFilter;
  sort: SortOrder;
  exact: ExactFilters;
  /** Hide what the picture library says the user has. */
  hideHave: boolean;
  /** With hideHave: still show pictures saved before and since deleted. */
  showDeleted: boolean;
}

export const NO_EXACT: ExactFilters = {
  minWidth: null,
  minHeight: null,
  minKb: null,
  pattern: "",
  exclude: false,
};

export const NO_FILTERS: Filters = {
  search: "",
  type: "all",
  size: "all",
  sort: "default",
  exact: NO_EXACT,
  hideHave: false,
  showDeleted: false,
};

export type FactsLookup = (url: string) => ImageFacts | undefined;
export type MarksLookup = (url: string) => LibraryMark | undefined;

/** The formats with a chip of their own; every other address counts as "other". */
const CHIPS: Partial<Record<ImageFormat, Exclude<TypeFilter, "all" | "other">>> = {
  jpeg: "jpg",
  png: "png",
  gif: "gif",
  svg: "svg",
  webp: "webp",
};

export function typeOf(url: string): Exclude<TypeFilter, "all"> {
  const format = formatOfExtension(extension(url));
  return (format && CHIPS[format]) ?? "other";
}

const SMALL = [
  /(?:favicon|icon|logo|thumb|tiny|avatar|badge|sprite|\b\d{1,2}x\d{1,2}\b)/i,
  /[_-](xs|sm|small|icon|thumb|16|24|32|48)\b/i,
];
const LARGE = [
  /(?:hero|banner|cover|full|original|large|hd|hires|hi-res|\b(?:1[2-9]\d{2}|[2-9]\d{3})x)/i,
  /[_-](lg|xl|xxl|large|full|original|2x|3x)\b/i,
];

export function sizeHint(url: string): { small: boolean; large: boolean } {
  const text = url.toLowerCase();
  return {
    small: SMALL.some((re) => re.test(text)),
    large: LARGE.some((re) => re.test(text)),
  };
}

export function matchesSize(url: string, size: SizeFilter): boolean {
  if (size === "all") return true;
  const hint = sizeHint(url);
  if (size === "small") return hint.small;
  if (size === "large") return hint.large;
  return !hint.small && !hint.large;
}

export type TypeCounts = Record<TypeFilter, number>;

/** Counts over the whole list, not the shown one. */
export function typeCounts(images: readonly string[]): TypeCounts {
  const counts: TypeCounts = {
    all: images.length,
    jpg: 0,
    png: 0,
    gif: 0,
    svg: 0,
    webp: 0,
    other: 0,
  };
  for (const url of images) counts[typeOf(url)] += 1;
  return counts;
}

export function exactActive(exact: ExactFilters): boolean {
  return (
    exact.minWidth !== null ||
    exact.minHeight !== null ||
    exact.minKb !== null ||
    exact.pattern !== ""
  );
}

/** Whether the shown list depends on measured facts (and so must follow them). */
export function dependsOnFacts(filters: Filters): boolean {
  const e = filters.exact;
  return (
    e.minWidth !== null ||
    e.minHeight !== null ||
    e.minKb !== null ||
    filters.sort === "size" ||
    filters.sort === "weight"
  );
}

export function filtersActive(filters: Filters): boolean {
  return (
    filters.search !== "" ||
    filters.type !== "all" ||
    filters.size !== "all" ||
    filters.hideHave ||
    exactActive(filters.exact)
  );
}

/** Case-insensitive; "*" matches any text, every other character itself. */
export function addressMatcher(pattern: string): (url: string) => boolean {
  const lower = pattern.toLowerCase();
  if (!lower.includes("*")) return (url) => url.toLowerCase().includes(lower);
  const source = lower
    .split("*")
    .map((piece) => piece.replace(/[.+?^${}()|[\]\\]/g, "\\$&"))
    .join(".*");
  const re = new RegExp(`^${source}$`, "s");
  return (url) => re.test(url.toLowerCase());
}

export type Measurement = "pending" | "failed" | "measured";

/** Not asked yet or still under way; asked and failed; or known. */
export function measurement(facts: ImageFacts | undefined): Measurement {
  if (facts === undefined) return "pending";
  return measuredSize(facts) ? "measured" : "failed";
}

/** Pictures not measured yet and pictures that could not be measured, over the whole list. */
export function measureCounts(
  images: readonly string[],
  facts: FactsLookup,
): { pending: number; failed: number } {
  let pending = 0;
  let failed = 0;
  for (const url of images) {
    const state = measurement(facts(url));
    if (state === "pending") pending += 1;
    if (state === "failed") failed += 1;
  }
  return { pending, failed };
}

/** Pictures whose facts are not known pass the exact-size filters; they cannot be judged. */
function passesExact(facts: ImageFacts | undefined, exact: ExactFilters): boolean {
  const size = measuredSize(facts);
  if (size === null || facts === undefined) return true;
  if (exact.minWidth !== null && size.width < exact.minWidth) return false;
  if (exact.minHeight !== null && size.height < exact.minHeight) return false;
  if (exact.minKb !== null && facts.bytes !== null && facts.bytes < exact.minKb * 1024)
    return false;
  return true;
}

function area(facts: ImageFacts | undefined): number {
  const size = measuredSize(facts);
  return size ? size.width * size.height : -1;
}

// Made on the first name sort: building one loads the collation tables, which a start that
// never sorts by name should not pay for.
let collator: Intl.Collator | undefined;

/**
 * The list as shown: searched on file names, filtered by type, size hint, address pattern,
 * measured facts and what the user already has, then sorted.
 */
export function shownList(
  images: readonly string[],
  filters: Filters,
  facts: FactsLookup = () => undefined,
  marks: MarksLookup = () => undefined,
): readonly string[] {
  const needle = filters.search.toLowerCase();
  const exact = filters.exact;
  const matches = exact.pattern === "" ? null : addressMatcher(exact.pattern);
  let list: readonly string[] = images;
  if (filtersActive(filters)) {
    list = images.filter(
      (url) =>
        (needle === "" || fileName(url).toLowerCase().includes(needle)) &&
        (filters.type === "all" || typeOf(url) === filters.type) &&
        matchesSize(url, filters.size) &&
        (matches === null || matches(url) !== exact.exclude) &&
        passesExact(facts(url), exact) &&
        !(filters.hideHave && hiddenAsHad(marks(url), filters.showDeleted)),
    );
  }
  if (filters.sort === "default") return list;
  if (filters.sort === "size" || filters.sort === "weight") {
    const weigh =
      filters.sort === "size"
        ? (url: string) => area(facts(url))
        : (url: string) => facts(url)?.bytes ?? -1;
    // Largest first; unknown last; stable, so equal values keep list order.
    const weighed = list.map((url) => ({ url, value: weigh(url) }));
    weighed.sort((a, b) => b.value - a.value);
    return weighed.map((entry) => entry.url);
  }
  const key = filters.sort === "name" ? fileName : extension;
  // Keys computed once; Array.prototype.sort is stable, so equal keys keep list order.
  const keyed = list.map((url) => ({ url, key: key(url) }));
  collator ??= new Intl.Collator();
  const compare = collator.compare;
  keyed.sort((a, b) => compare(a.key, b.key));
  return keyed.map((entry) => entry.url);
}
