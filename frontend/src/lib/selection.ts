// The set of selected image URLs and what the results view and the download flow derive
// from it.
import { useCallback, useMemo, useState } from "react";
import { createRequiredContext } from "./context";

export interface Selection {
  selected: ReadonlySet<string>;
  selectedCount: number;
  hasSelection: boolean;
  /** Every image of the list is selected (the list holding at least one). */
  allSelected: boolean;
  /** The selected images in list order, or the whole list when nothing is selected. */
  selectedImages: readonly string[];
  toggle(url: string): void;
  selectAll(): void;
  deselectAll(): void;
}

const [SelectionContext, useSelection] = createRequiredContext<Selection>("Selection");
export { SelectionContext, useSelection };

const EMPTY: ReadonlySet<string> = new Set();

export function useSelectionState(images: readonly string[]): Selection {
  const [selected, setSelected] = useState<ReadonlySet<string>>(EMPTY);
  const toggle = useCallback((url: string) => {
    setSelected((set) => {
      const next = new Set(set);
      if (!next.delete(url)) next.add(url);
      return next;
    });
  }, []);
  // Closes over the list drawn with the button: a copy kept by an effect would still hold the
  // previous list in the moment between a new list's drawing and the effects that follow it.
  const selectAll = useCallback(() => setSelected(new Set(images)), [images]);
  const deselectAll = useCallback(() => setSelected(EMPTY), []);

  return useMemo(() => {
    const hasSelection = selected.size > 0;
    // A list can name one URL twice, so "all" compares membership, not counts.
    const allSelected = images.length > 0 && images.every((url) => selected.has(url));
    const selectedImages = hasSelection ? images.filter((url) => selected.has(url)) : images;
    return {
      selected,
      selectedCount: selected.size,
      hasSelection,
      allSelected,
      selectedImages,
      toggle,
      selectAll,
      deselectAll,
    };
  }, [selected, images, toggle, selectAll, deselectAll]);
}
