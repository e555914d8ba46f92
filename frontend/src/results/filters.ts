// What the results view derives from image URLs: file names, extensions, size hints, type
// counts, and the filtered, sorted list it shows.
import { extension, fileName } from "../lib/imageName";

export type SortOrder = "default" | "name" | "ext";
export type TypeFilter = "all" | "jpg" | "png" | "gif" | "svg" | "webp" | "other";
export type SizeFilter = "all" | "small" | "medium" | "large";

export interface Filters {
  search: string;
  type: TypeFilter;
  size: SizeFilter;
  sort: SortOrder;
}

export const NO_FILTERS: Filters = { search: "", type: "all", size: "all", sort: "default" };

const KNOWN = new Set(["jpg", "jpeg", "png", "gif", "svg", "webp"]);

export function typeOf(url: string): Exclude<TypeFilter, "all"> {
  const ext = extension(url);
  if (ext === "jpg" || ext === "jpeg") return "jpg";
  if (KNOWN.has(ext)) return ext as "png" | "gif" | "svg" | "webp";
  return "other";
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

export function filtersActive(filters: Filters): boolean {
  return filters.search !== "" || filters.type !== "all" || filters.size !== "all";
}

const collator = new Intl.Collator();

/** The list as shown: searched on file names, filtered by type and size hint, then sorted. */
export function shownList(images: readonly string[], filters: Filters): readonly string[] {
  const needle = filters.search.toLowerCase();
  let list: readonly string[] = images;
  if (needle !== "" || filters.type !== "all" || filters.size !== "all") {
    list = images.filter(
      (url) =>
        (needle === "" || fileName(url).toLowerCase().includes(needle)) &&
        (filters.type === "all" || typeOf(url) === filters.type) &&
        matchesSize(url, filters.size),
    );
  }
  if (filters.sort === "default") return list;
  const key = filters.sort === "name" ? fileName : extension;
  // Keys computed once; Array.prototype.sort is stable, so equal keys keep list order.
  const keyed = list.map((url) => ({ url, key: key(url) }));
  keyed.sort((a, b) => collator.compare(a.key, b.key));
  return keyed.map((entry) => entry.url);
}
