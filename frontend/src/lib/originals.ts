// Originals behind resized addresses: the back end's find_originals answers by address, the
// settings that shape a search (user rules, the built-in table, running after measuring) and
// the "Use originals" toggle that makes downloads and exports take the larger addresses.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "./bridge";
import type { ImageFacts, Original } from "./commands";
import { createRequiredContext } from "./context";
import { storedSetting, useStoredSetting } from "./storedSetting";
import { UrlStore, useUrlValue } from "./urlStore";

const onOff = (text: string) => (text === "on" ? true : text === "off" ? false : null);
const onOffText = (on: boolean) => (on ? "on" : "off");

/** "find → replace" lines, one rule a line. */
export const originalRulesSetting = storedSetting("glimmerdock-original-rules", "", (text) => text);
export const builtInRulesSetting = storedSetting(
  "glimmerdock-original-built-in",
  true,
  onOff,
  onOffText,
);
export const autoOriginalsSetting = storedSetting(
  "glimmerdock-original-auto",
  false,
  onOff,
  onOffText,
);
export const originalsToggleSetting = storedSetting(
  "glimmerdock-use-originals",
  false,
  onOff,
  onOffText,
);

export function ruleLines(text: string): string[] {
  return text.split("\n").filter((line) => line.trim() !== "");
}

/** The optional arguments of find_originals and original_candidates; defaults add none. */
export function ruleArgs(
  rulesText: string,
  builtIn: boolean,
): { rules?: string[]; builtIn?: boolean } {
  const rules = ruleLines(rulesText);
  return { ...(rules.length > 0 ? { rules } : {}), ...(builtIn ? {} : { builtIn }) };
}

/** "300 × 200 → 2400 × 1600"; only the original's size while the result's is unknown. */
export function sizesText(
  own: { width: number | null; height: number | null } | null | undefined,
  original: Original,
): string {
  const to = `${original.width} × ${original.height}`;
  if (!own || own.width === null || own.height === null) return `→ ${to}`;
  return `${own.width} × ${own.height} → ${to}`;
}

/** "Originals: 48 of 300 larger (avg 4.2 × pixels)"; the average counts measured results. */
export function summaryText(
  searched: readonly string[],
  original: (url: string) => Original | undefined,
  facts: (url: string) => ImageFacts | undefined,
): string {
  let larger = 0;
  let ratioSum = 0;
  let ratios = 0;
  for (const url of searched) {
    const found = original(url);
    if (!found) continue;
    larger += 1;
    const own = facts(url);
    if (own?.width && own.height) {
      ratioSum += (found.width * found.height) / (own.width * own.height);
      ratios += 1;
    }
  }
  const average = ratios > 0 ? ` (avg ${(ratioSum / ratios).toFixed(1)} × pixels)` : "";
  return `Originals: ${larger} of ${searched.length} larger${average}`;
}

/** The list with every address that has an original replaced by the original's. */
export function withOriginals(
  images: readonly string[],
  original: (url: string) => Original | undefined,
): string[] {
  return images.map((url) => original(url)?.url ?? url);
}

/** Originals by address; one found again at the same address changes nothing. */
export class OriginalsStore extends UrlStore<Original> {
  constructor() {
    super((a, b) => a.url === b.url);
  }
}

export interface Originals {
  store: OriginalsStore;
  /** The list of the last search, running or finished; empty before any. */
  searched: readonly string[];
  /** Addresses answered so far in the running search, or null when none runs. */
  progress: { done: number; total: number } | null;
  /** Searches a list; a search still running is replaced. `note` hears each skipped rule. */
  find(images: readonly string[], note: (line: string) => void): void;
  stop(): void;
  /** A new extraction: forgets every original. */
  reset(): void;
}

const [OriginalsContext, useOriginals] = createRequiredContext<Originals>("Originals");
export { OriginalsContext, useOriginals };

/** The original of one address; redraws only when it changes. */
export function useOriginal(url: string): Original | undefined {
  return useUrlValue(useOriginals().store, url);
}

/** Reads originals by address; the function changes whenever any original does. */
export function useOriginalsLookup(): (url: string) => Original | undefined {
  const { store } = useOriginals();
  return useSyncExternalStore(store.subscribeAll, store.getLookup);
}

interface Search {
  list: readonly string[];
  note: (line: string) => void;
}

export function useOriginalsState(): Originals {
  const [store] = useState(() => new OriginalsStore());
  const [searched, setSearched] = useState<readonly string[]>([]);
  const [progress, setProgress] = useState<Originals["progress"]>(null);
  const active = useRef<Search | null>(null);

  useEffect(
    () =>
      listen("originals-progress", (event) => {
        const search = active.current;
        if (!search) return;
        const entries: [string, Original][] = [];
        for (const { index, original } of event.results) {
          const url = search.list[index];
          if (url !== undefined && original) entries.push([url, original]);
        }
        store.set(entries);
        for (const line of event.notes) search.note(line);
        setProgress({ done: event.done, total: event.total });
      }),
    [store],
  );

  const find = useCallback(
    (list: readonly string[], note: (line: string) => void) => {
      const search: Search = { list, note };
      active.current = search;
      setSearched(list);
      if (list.length === 0) return;
      setProgress({ done: 0, total: list.length });
      invoke("find_originals", {
        urls: list,
        ...ruleArgs(originalRulesSetting.get(), builtInRulesSetting.get()),
      })
        .then(
          (answers) => {
            if (active.current !== search) return;
            const entries: [string, Original][] = [];
            answers.forEach((original, index) => {
              const url = list[index];
              if (url !== undefined && original) entries.push([url, original]);
            });
            store.set(entries);
          },
          (error: unknown) => note(`Originals: ${String(error)}`),
        )
        .finally(() => {
          if (active.current === search) {
            active.current = null;
            setProgress(null);
          }
        });
    },
    [store],
  );

  const stop = useCallback(() => {
    active.current = null;
    setProgress(null);
    void invoke("stop_originals").catch(() => {});
  }, []);

  const reset = useCallback(() => {
    if (active.current) stop();
    setSearched([]);
    store.clear();
  }, [stop, store]);

  return useMemo(
    () => ({ store, searched, progress, find, stop, reset }),
    [store, searched, progress, find, stop, reset],
  );
}

/** The toggle's value; while it is off every list stays as it is. */
export function useOriginalsToggle(): boolean {
  return useStoredSetting(originalsToggleSetting);
}
