// Reduces an image address to the form two resized copies of one picture usually share, for
// grouping images that have no fingerprint.

const RESIZE_PARAMETERS = [
  "w",
  "h",
  "width",
  "height",
  "size",
  "s",
  "quality",
  "q",
  "fit",
  "crop",
  "resize",
  "dpr",
];

// Applied in this order; each of the first three removes only its first match, the last two
// every non-overlapping match, so "/a/300x200/400x300/b.jpg" loses only its first size segment.
const PATH_REWRITES: ReadonlyArray<[RegExp, string]> = [
  [/[-_]\d+x\d+(?=\.[a-z0-9]+$)/i, ""],
  [
    /[-_](thumb|thumbnail|small|sm|medium|md|large|lg|xl|xxl|full|orig|original|scaled|tiny|mini|preview)(?=\.[a-z0-9]+$)/i,
    "",
  ],
  [/[-_]\d{2,4}(?=\.[a-z0-9]+$)/i, ""],
  [/\/\d+x\d+\//g, "/"],
  [/\/[wh]_\d+[^/]*\//g, "/"],
];

/** The normalised address: origin, path without size markers, query without resize parameters. */
export function normaliseImageAddress(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return text;
  }
  const params = url.searchParams;
  for (const name of RESIZE_PARAMETERS) params.delete(name);
  // URLSearchParams re-serialises with application/x-www-form-urlencoded rules even when
  // nothing was deleted, so "a=%7e" and "a=~" compare equal.
  const query = params.toString();
  let path = url.pathname;
  for (const [pattern, replacement] of PATH_REWRITES) path = path.replace(pattern, replacement);
  return url.origin + path + (query === "" ? "" : "?" + query);
}
