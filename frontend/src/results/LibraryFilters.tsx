// The sidebar's library block: the check of the results against the user's picture library,
// and the filter that hides what the user already has.
import { Library, Loader2 } from "lucide-react";
import { useExtraction } from "../lib/extraction";
import { useFrameStatus } from "../lib/frame";
import { useLibrary, useMarksLookup } from "../lib/library";
import type { Filters } from "./filters";

export function LibraryFilters({
  images,
  filters,
  setFilters,
}: {
  images: readonly string[];
  filters: Filters;
  setFilters: (update: (f: Filters) => Filters) => void;
}) {
  const { check, checking } = useLibrary();
  const { status } = useExtraction();
  const { isWorking } = useFrameStatus();
  const marks = useMarksLookup();
  let had = 0;
  let deleted = 0;
  for (const url of images) {
    const kind = marks(url)?.kind;
    if (kind === "deleted") deleted += 1;
    else if (kind !== undefined) had += 1;
  }

  return (
    <div className="library-filters" data-testid="library-filters">
      {checking ? (
        <div className="library-checking" role="status">
          <Loader2 size={14} className="spin" aria-hidden="true" />
          <span>Checking</span>
          <span className="mono">
            {checking.done}/{checking.total}
          </span>
        </div>
      ) : (
        <button
          type="button"
          className="btn btn-quiet wide"
          disabled={isWorking || status === "extracting" || images.length === 0}
          onClick={() => void check(images)}
        >
          <Library size={14} aria-hidden="true" />
          Check pictures against my library
        </button>
      )}
      <label className="library-toggle">
        <input
          type="checkbox"
          checked={filters.hideHave}
          onChange={(event) => {
            const hideHave = event.target.checked;
            setFilters((f) => ({ ...f, hideHave }));
          }}
        />
        <span>Hide what I have</span>
        <span className="chip-count">{had}</span>
      </label>
      <label className={filters.hideHave ? "library-toggle" : "library-toggle off"}>
        <input
          type="checkbox"
          checked={filters.showDeleted}
          disabled={!filters.hideHave}
          onChange={(event) => {
            const showDeleted = event.target.checked;
            setFilters((f) => ({ ...f, showDeleted }));
          }}
        />
        <span>Show pictures I deleted</span>
        <span className="chip-count">{deleted}</span>
      </label>
    </div>
  );
}
