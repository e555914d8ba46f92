// The sidebar's collapsible "Exact size" section: minimum width, height and file size on the
// measured facts, an address pattern that keeps or drops, and how many pictures are still
// pending or could not be measured.
import { useId, useState } from "react";
import { ChevronDown } from "lucide-react";
import { useFactsLookup, useMeasureProgress } from "../lib/measuredFacts";
import { measureCounts, type ExactFilters } from "./filters";

const PIXEL_PRESETS = [100, 400, 800, 1200, 1920];
const KB_PRESETS = [10, 50, 100, 500, 1000];

/** A whole number of at least 0 from a number field; empty or unreadable: no limit. */
export function parseMinimum(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  if (!Number.isFinite(value) || value < 0) return null;
  return Math.floor(value);
}

function MinimumField({
  label,
  unit,
  value,
  presets,
  onChange,
}: {
  label: string;
  unit: string;
  value: number | null;
  presets: readonly number[];
  onChange(value: number | null): void;
}) {
  const listId = useId();
  return (
    <label className="exact-field">
      <span className="exact-label">{label}</span>
      <span className="exact-input">
        <input
          type="number"
          min={0}
          step={1}
          inputMode="numeric"
          list={listId}
          placeholder="any"
          value={value ?? ""}
          onChange={(event) => onChange(parseMinimum(event.target.value))}
        />
        <span className="exact-unit">{unit}</span>
      </span>
      <datalist id={listId}>
        {presets.map((preset) => (
          <option key={preset} value={preset} />
        ))}
      </datalist>
    </label>
  );
}

function MeasureStatus({ images }: { images: readonly string[] }) {
  const facts = useFactsLookup(true);
  const progress = useMeasureProgress();
  const { pending, failed } = measureCounts(images, facts);
  return (
    <div className="exact-status" data-testid="exact-status">
      {progress && (
        <span>
          Measuring {progress.done} of {progress.total}
        </span>
      )}
      {!progress && pending > 0 && <span>{pending} not measured (kept)</span>}
      {failed > 0 && <span>{failed} could not be measured</span>}
    </div>
  );
}

export function ExactSection({
  images,
  exact,
  setExact,
}: {
  images: readonly string[];
  exact: ExactFilters;
  setExact(update: (e: ExactFilters) => ExactFilters): void;
}) {
  const [open, setOpen] = useState(false);
  const bodyId = useId();
  const set = <K extends keyof ExactFilters>(key: K, value: ExactFilters[K]) =>
    setExact((e) => ({ ...e, [key]: value }));

  return (
    <section className="exact" data-testid="exact-size">
      <button
        type="button"
        className="exact-header"
        aria-expanded={open}
        aria-controls={bodyId}
        onClick={() => setOpen(!open)}
      >
        <span>Exact size</span>
        <ChevronDown size={14} className={open ? "chevron open" : "chevron"} aria-hidden="true" />
      </button>
      {open && (
        <div className="exact-body" id={bodyId}>
          <div className="exact-pair">
            <MinimumField
              label="Min width"
              unit="px"
              value={exact.minWidth}
              presets={PIXEL_PRESETS}
              onChange={(value) => set("minWidth", value)}
            />
            <MinimumField
              label="Min height"
              unit="px"
              value={exact.minHeight}
              presets={PIXEL_PRESETS}
              onChange={(value) => set("minHeight", value)}
            />
          </div>
          <MinimumField
            label="Min file size"
            unit="KB"
            value={exact.minKb}
            presets={KB_PRESETS}
            onChange={(value) => set("minKb", value)}
          />
          <label className="exact-field">
            <span className="exact-label">Address matches</span>
            <span className="exact-pattern">
              <input
                type="text"
                spellCheck={false}
                placeholder="*thumb*"
                value={exact.pattern}
                onChange={(event) => set("pattern", event.target.value)}
              />
              <button
                type="button"
                className={exact.exclude ? "exact-not active" : "exact-not"}
                aria-pressed={exact.exclude}
                title="Exclude the addresses that match"
                onClick={() => set("exclude", !exact.exclude)}
              >
                Not
              </button>
            </span>
          </label>
          <MeasureStatus images={images} />
        </div>
      )}
    </section>
  );
}
