// Texts of a history row: host, path, image count and age.

const SCHEME = /^https?:\/\//;

function withoutScheme(url: string): string {
  return url.replace(SCHEME, "");
}

/** The address without its http(s) scheme, cut before the first "/". */
export function hostOf(url: string): string {
  const rest = withoutScheme(url);
  const slash = rest.indexOf("/");
  return slash === -1 ? rest : rest.slice(0, slash);
}

/** Everything after the host, query included; "/" when nothing follows the host. */
export function pathOf(url: string): string {
  const rest = withoutScheme(url);
  const slash = rest.indexOf("/");
  return slash === -1 ? "/" : rest.slice(slash);
}

export function imageCountLabel(count: number): string {
  return `${count} ${count === 1 ? "img" : "imgs"}`;
}

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86_400;
const MONTH = 30 * DAY;
const YEAR = 365 * DAY;

// Math.round sends halves up for the non-negative values used here.
const nearest = (value: number): number => Math.round(value);

/** How long ago `lastExtractedAt` was, seen at `nowMs`; a future time reads "just now". */
export function ageLabel(lastExtractedAt: number, nowMs: number): string {
  const t = Math.max(0, Math.floor(nowMs / 1000) - lastExtractedAt);
  if (t < 45) return "just now";
  if (t < HOUR) return `${nearest(t / MINUTE)}m ago`;
  if (t < DAY) return `${nearest(t / HOUR)}h ago`;
  if (t < MONTH) return `${nearest(t / DAY)}d ago`;
  if (t < YEAR) return `${nearest(t / MONTH)}mo ago`;
  return `${nearest(t / YEAR)}y ago`;
}
