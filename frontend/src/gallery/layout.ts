// The gallery's fixed geometry: grid columns, card size and row height for an available
// width, the caption's number, and the keys that tie a drawn card to its picture.

export const CARD_MIN = 190;
export const GAP = 28;
export const CAPTION = 40;
export const CARD_INSET = 6;
export const GRID_OVERSCAN = 5;
export const LIST_ROW = 56;
export const LIST_OVERSCAN = 10;
export const UNMEASURED_WIDTH = 800;

export interface GridLayout {
  columns: number;
  cardSize: number;
  rows: number;
  rowHeight: number;
}

export function gridLayout(width: number, count: number): GridLayout {
  const columns = Math.max(1, Math.floor((width + GAP) / (CARD_MIN + GAP)));
  const cardSize = Math.floor((width - (columns - 1) * GAP) / columns);
  return {
    columns,
    cardSize,
    rows: Math.ceil(count / columns),
    rowHeight: cardSize + CAPTION + GAP,
  };
}

/** "№" and the 1-based position, at least three digits. */
export function caption(position: number): string {
  return `№${String(position + 1).padStart(3, "0")}`;
}

/** Position of each URL's first occurrence in the full list. */
export function firstPositions(images: readonly string[]): Map<string, number> {
  const positions = new Map<string, number>();
  images.forEach((url, index) => {
    if (!positions.has(url)) positions.set(url, index);
  });
  return positions;
}

/**
 * A key per shown position that follows the picture, not the place: the address itself, and
 * for its later repeats the address with the repeat's count. A re-sort then moves the drawn
 * cards and rows, keeping their loaded pictures, instead of building new ones. Repeats of an
 * address sort next to each other in list order, so each keeps its key too.
 */
export function pictureKeys(shown: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return shown.map((url) => {
    const count = seen.get(url) ?? 0;
    seen.set(url, count + 1);
    return count === 0 ? url : `${url}\n${count}`;
  });
}
