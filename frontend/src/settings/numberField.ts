// How a typed limit becomes a setting: in-range whole numbers count while typing, anything else
// is settled when the field is left, so the setting never leaves its bounds.

export interface Bounds {
  min: number;
  max: number;
}

export const PAGES_BOUNDS: Bounds = { min: 1, max: 50 };
export const IMAGES_PER_PAGE_BOUNDS: Bounds = { min: 10, max: 1000 };

function parse(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/** The value to take while the user is still typing, or null to leave the setting alone. */
export function valueWhileTyping(text: string, bounds: Bounds): number | null {
  const value = parse(text);
  if (value === null || !Number.isInteger(value)) return null;
  return value >= bounds.min && value <= bounds.max ? value : null;
}

/**
 * The value once the field is left: the nearest whole number within the bounds, or `current`
 * when the text is not a number. Whole numbers only, because the extraction command takes them.
 */
export function valueOnCommit(text: string, bounds: Bounds, current: number): number {
  const value = parse(text);
  if (value === null) return current;
  return Math.min(bounds.max, Math.max(bounds.min, Math.round(value)));
}
