// The measured facts of the result's pictures (pixel size, bytes, real format), filled in by
// the back end's probe in the background after an extraction, and the setting that turns
// that off. Cards read one address each, so a fact that arrives redraws only its own card.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "./bridge";
import type { ImageFacts } from "./commands";
import { createRequiredContext } from "./context";
import { storedSetting, useStoredSetting } from "./storedSetting";
import { UrlStore, useUrlValue } from "./urlStore";

/** On unless the user turned it off. */
export const measureSetting = storedSetting<boolean>(
  "glimmerdock-measure",
  true,
  (text) => (text === "on" ? true : text === "off" ? false : null),
  (on) => (on ? "on" : "off"),
);

export interface PixelSize {
  width: number;
  height: number;
}

/**
 * A picture's pixel size as the page knows it: the back end's measurement, or null while the
 * picture is not measured or could not be. Cards, filters, sorting and duplicate removal all
 * read the size here, so they agree on it.
 */
export function measuredSize(facts: ImageFacts | undefined): PixelSize | null {
  if (!facts || facts.error !== null || facts.width === null || facts.height === null) return null;
  return { width: facts.width, height: facts.height };
}

function sameFacts(a: ImageFacts, b: ImageFacts): boolean {
  return (
    a.width === b.width &&
    a.height === b.height &&
    a.bytes === b.bytes &&
    a.format === b.format &&
    a.error === b.error
  );
}

/** Facts by address; facts that say the same as the stored ones change nothing. */
export class FactsStore extends UrlStore<ImageFacts> {
  constructor() {
    super(sameFacts);
  }
}

export interface MeasureProgress {
  done: number;
  total: number;
}

/**
 * The running probe's progress, null while none runs. Kept out of React state: a batch
 * arrives every tenth of a second, and only what shows the count should redraw for it.
 */
export class ProgressStore {
  private value: MeasureProgress | null = null;
  private listeners = new Set<() => void>();

  get = (): MeasureProgress | null => this.value;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(value: MeasureProgress | null): void {
    const now = this.value;
    if (value === now || (value && now && value.done === now.done && value.total === now.total))
      return;
    this.value = value;
    for (const listener of [...this.listeners]) listener();
  }
}

export interface Measuring {
  /** Read through useMeasureProgress. */
  progress: ProgressStore;
  enabled: boolean;
  setEnabled(on: boolean): void;
  /** Measures a list in the background; a probe still running is replaced. */
  measure(images: readonly string[]): void;
  /** A new extraction: forgets every fact and ignores the probe that is being cancelled. */
  reset(): void;
}

const [MeasuringContext, useMeasuring] = createRequiredContext<Measuring>("Measuring");
export { MeasuringContext, useMeasuring };

// The store itself never changes identity, so reading it does not redraw a component.
const [FactsContext, useFactsStore] = createRequiredContext<FactsStore>("Facts");
export { FactsContext };

const NEVER = () => () => {};

/** The facts of one address; redraws only when they change. */
export function useImageFacts(url: string): ImageFacts | undefined {
  return useUrlValue(useFactsStore(), url);
}

/**
 * Reads facts by address. While `follow` is true the function changes with every change of
 * the facts (and the component redraws); otherwise it stays the same, so a list that does
 * not depend on facts is not recomputed for them.
 */
export function useFactsLookup(follow: boolean): (url: string) => ImageFacts | undefined {
  const store = useFactsStore();
  return useSyncExternalStore(follow ? store.subscribeAll : NEVER, () =>
    follow ? store.getLookup() : store.get,
  );
}

/** The running probe's progress; redraws only the component that shows it. */
export function useMeasureProgress(): MeasureProgress | null {
  const { progress } = useMeasuring();
  return useSyncExternalStore(progress.subscribe, progress.get);
}

interface Probe {
  id: number;
  list: readonly string[];
}

export function useMeasuringState(store: FactsStore): Measuring {
  const [progress] = useState(() => new ProgressStore());
  const enabled = useStoredSetting(measureSetting);
  const active = useRef<Probe | null>(null);
  const nextId = useRef(0);
  // Probes replaced while running: the back end sends their last events and answer before
  // the next probe's, so events count only once every replaced probe has answered.
  const superseded = useRef(new Set<number>());

  useEffect(
    () =>
      listen("probe-progress", (event) => {
        const probe = active.current;
        if (!probe || superseded.current.size > 0) return;
        const entries: [string, ImageFacts][] = [];
        for (const { index, ...facts } of event.results) {
          const url = probe.list[index];
          if (url !== undefined) entries.push([url, facts]);
        }
        store.set(entries);
        progress.set({ done: event.done, total: event.total });
      }),
    [store, progress],
  );

  const retire = useCallback(() => {
    if (active.current) superseded.current.add(active.current.id);
    active.current = null;
    progress.set(null);
  }, [progress]);

  const measure = useCallback(
    (list: readonly string[]) => {
      retire();
      if (list.length === 0) return;
      nextId.current += 1;
      const probe: Probe = { id: nextId.current, list };
      active.current = probe;
      progress.set({ done: 0, total: list.length });
      invoke("probe_images", { urls: list })
        .then(
          (answers) => {
            if (active.current !== probe) return;
            const entries: [string, ImageFacts][] = [];
            answers.forEach((facts, index) => {
              const url = list[index];
              if (url !== undefined && facts.error !== "cancelled") entries.push([url, facts]);
            });
            store.set(entries);
          },
          () => {},
        )
        .finally(() => {
          superseded.current.delete(probe.id);
          if (active.current === probe) {
            active.current = null;
            progress.set(null);
          }
        });
    },
    [retire, store, progress],
  );

  const reset = useCallback(() => {
    retire();
    store.clear();
  }, [retire, store]);

  const setEnabled = useCallback(
    (on: boolean) => {
      measureSetting.set(on);
      if (!on && active.current) {
        retire();
        void invoke("stop_probe").catch(() => {});
      }
    },
    [retire],
  );

  return useMemo(
    () => ({ progress, enabled, setEnabled, measure, reset }),
    [progress, enabled, setEnabled, measure, reset],
  );
}
