// The shown list as a virtualised grid of cards or list of rows: only rows in or near view
// are drawn, and a card redraws only when its own inputs change.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { GalleryProps } from "../lib/views";
import { GridCard } from "./GridCard";
import {
  firstPositions,
  GAP,
  GRID_OVERSCAN,
  gridLayout,
  LIST_OVERSCAN,
  LIST_ROW,
  pictureKeys,
  UNMEASURED_WIDTH,
} from "./layout";
import { ListRow } from "./ListRow";
import "./gallery.css";

const GRID_PAD_X = 24;
const GRID_PAD_Y = 16;

export function Gallery(props: GalleryProps) {
  const positions = useMemo(() => firstPositions(props.full), [props.full]);
  return props.viewMode === "grid" ? (
    <Grid {...props} positions={positions} />
  ) : (
    <ListLayout {...props} positions={positions} />
  );
}

/** Width of the scroll area less its side margins, measured on first draw and on resize. */
function useAvailableWidth(element: React.RefObject<HTMLDivElement | null>, padding: number) {
  const [width, setWidth] = useState(UNMEASURED_WIDTH);
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    const measure = () => setWidth(Math.max(0, node.clientWidth - 2 * padding));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [element, padding]);
  return width;
}

/**
 * Whether a row lies in the scroll area's view rather than among the rows drawn ahead of it.
 * The cards of rows ahead neither pulse nor fade in: nobody sees them, and each running animation costs
 * the compositor a layer of its own while the list scrolls.
 */
function inView(range: { startIndex: number; endIndex: number } | null, index: number): boolean {
  return range === null || (index >= range.startIndex && index <= range.endIndex);
}

function Grid({
  shown,
  selected,
  toggle,
  openLightbox,
  positions,
}: GalleryProps & { positions: Map<string, number> }) {
  const scroller = useRef<HTMLDivElement>(null);
  const width = useAvailableWidth(scroller, GRID_PAD_X);
  const layout = useMemo(() => gridLayout(width, shown.length), [width, shown.length]);
  const keys = useMemo(() => pictureKeys(shown), [shown]);
  // The page is not built with the React compiler, so nothing memoizes the virtualizer's
  // functions behind its back.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: layout.rows,
    getScrollElement: () => scroller.current,
    estimateSize: () => layout.rowHeight,
    overscan: GRID_OVERSCAN,
    // The overscan rows cover a frame's scroll, so the new rows can render after the frame
    // rather than synchronously inside the scroll event.
    useFlushSync: false,
    paddingStart: GRID_PAD_Y,
    paddingEnd: GRID_PAD_Y,
  });
  // Row heights are fixed by the layout; a new layout invalidates the cached sizes.
  useLayoutEffect(() => {
    virtualizer.measure();
  }, [virtualizer, layout.rowHeight]);

  return (
    <div
      ref={scroller}
      className="gallery-scroll grid-mode"
      data-testid="gallery"
      data-columns={layout.columns}
      data-card={layout.cardSize}
      data-row={layout.rowHeight}
    >
      <div
        className="gallery-content"
        style={{ height: virtualizer.getTotalSize() - 2 * GRID_PAD_Y }}
      >
        {virtualizer.getVirtualItems().flatMap((row) => {
          const first = row.index * layout.columns;
          const className = inView(virtualizer.range, row.index) ? "grid-cell" : "grid-cell ahead";
          const top = row.start - GRID_PAD_Y;
          // Cells sit side by side in one container, keyed by picture, so a card that moves
          // to another row stays the same element with its picture already decoded.
          return shown.slice(first, first + layout.columns).map((url, offset) => (
            <div
              key={keys[first + offset]}
              className={className}
              data-row={row.index}
              style={{
                transform: `translate(${offset * (layout.cardSize + GAP)}px, ${top}px)`,
              }}
            >
              <GridCard
                url={url}
                position={first + offset}
                fullPosition={positions.get(url) ?? 0}
                size={layout.cardSize}
                selected={selected.has(url)}
                onToggle={toggle}
                onOpen={openLightbox}
              />
            </div>
          ));
        })}
      </div>
    </div>
  );
}

function ListLayout({
  shown,
  selected,
  toggle,
  openLightbox,
  positions,
}: GalleryProps & { positions: Map<string, number> }) {
  const scroller = useRef<HTMLDivElement>(null);
  const keys = useMemo(() => pictureKeys(shown), [shown]);
  // The page is not built with the React compiler, so nothing memoizes the virtualizer's
  // functions behind its back.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => LIST_ROW,
    overscan: LIST_OVERSCAN,
  });
  return (
    <div ref={scroller} className="gallery-scroll list-mode" data-testid="gallery">
      <div className="gallery-content" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const url = shown[item.index] ?? "";
          return (
            <ListRow
              key={keys[item.index]}
              url={url}
              top={item.start}
              fullPosition={positions.get(url) ?? 0}
              selected={selected.has(url)}
              onToggle={toggle}
              onOpen={openLightbox}
            />
          );
        })}
      </div>
    </div>
  );
}
