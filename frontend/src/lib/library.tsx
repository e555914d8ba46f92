// What the user already has of the results, from the back end's picture library: the marks
// by address, the check that fingerprints the results against the library, the remembered
// library settings and the arguments they add to a download, and the badge that shows a mark.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "./bridge";
import type { IfHave, LibraryMark } from "./commands";
import { createRequiredContext } from "./context";
import { storedSetting } from "./storedSetting";

/** On unless the user turned it off. */
export const rememberSavesSetting = storedSetting<boolean>(
  "glimmerdock-remember-saves",
  true,
  (text) => (text === "on" ? true : text === "off" ? false : null),
  (on) => (on ? "on" : "off"),
);

export const ifHaveSetting = storedSetting<IfHave>("glimmerdock-if-have", "download", (text) =>
  text === "download" || text === "skip" || text === "skipUnlessLarger" ? text : null,
);

/**
 * A download's library arguments. The back end remembers saves and skips nothing unless told,
 * so the settings at their defaults add no key.
 */
export function libraryArgs(
  remember: boolean = rememberSavesSetting.get(),
  ifHave: IfHave = ifHaveSetting.get(),
): { remember?: false; ifHave?: IfHave } {
  return {
    ...(remember ? {} : { remember: false as const }),
    ...(ifHave === "download" ? {} : { ifHave }),
  };
}

/** The last two parts of a path: "holidays/IMG_0042.jpg", or the archive and its entry. */
export function shortPlace(mark: LibraryMark): string {
  const parts = mark.file.split(/[/\\]/).filter((part) => part !== "");
  const tail = parts.slice(-2).join("/");
  return mark.entry === null ? tail : `${tail} › ${mark.entry}`;
}

/** "In library: holidays/IMG_0042.jpg, 1200 × 800" and the like. */
export function markText(mark: LibraryMark): string {
  const size =
    mark.width !== null && mark.height !== null ? `, ${mark.width} × ${mark.height}` : "";
  const lead = mark.kind === "deleted" ? "Saved before, since deleted" : "In library";
  return `${lead}: ${shortPlace(mark)}${size}`;
}

/** Whether "Hide what I have" hides a mark. */
export function hiddenAsHad(mark: LibraryMark | undefined, showDeleted: boolean): boolean {
  if (mark === undefined) return false;
  return mark.kind !== "deleted" || !showDeleted;
}

/** Marks by address; a new lookup function after each change so lists can follow it. */
export class MarksStore {
  private marks = new Map<string, LibraryMark>();
  private listeners = new Set<() => void>();
  private lookup = (url: string): LibraryMark | undefined => this.marks.get(url);

  get = (url: string): LibraryMark | undefined => this.marks.get(url);
  getLookup = (): ((url: string) => LibraryMark | undefined) => this.lookup;
  get size(): number {
    return this.marks.size;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Replaces every mark by the answer for `urls`. */
  replace(urls: readonly string[], answers: readonly (LibraryMark | null)[]): void {
    this.marks = new Map();
    urls.forEach((url, index) => {
      const mark = answers[index];
      if (mark) this.marks.set(url, mark);
    });
    this.announce();
  }

  clear(): void {
    if (this.marks.size === 0) return;
    this.marks = new Map();
    this.announce();
  }

  private announce(): void {
    this.lookup = (url) => this.marks.get(url);
    for (const listener of [...this.listeners]) listener();
  }
}

export interface LibraryCheck {
  marks: MarksStore;
  /** Fingerprints the results (those the library knows are not fetched) and marks them. */
  check(images: readonly string[]): Promise<void>;
  /** Marks by address only, as after every extraction. */
  refresh(images: readonly string[]): Promise<void>;
  checking: { done: number; total: number } | null;
}

const [LibraryContext, useLibrary] = createRequiredContext<LibraryCheck>("Library");
export { LibraryContext, useLibrary };

export function useLibraryState(): LibraryCheck {
  const [marks] = useState(() => new MarksStore());
  const [checking, setChecking] = useState<{ done: number; total: number } | null>(null);
  const running = useRef(false);
  // An answer for a list that was replaced meanwhile is dropped.
  const latest = useRef<readonly string[] | null>(null);

  useEffect(
    () =>
      listen("hash-progress", (record) => {
        if (running.current) setChecking({ done: record.done, total: record.total });
      }),
    [],
  );

  const refresh = useCallback(
    async (images: readonly string[]) => {
      latest.current = images;
      if (images.length === 0) {
        marks.clear();
        return;
      }
      try {
        const answers = await invoke("library_match", { urls: images });
        if (latest.current === images) marks.replace(images, answers);
      } catch {
        // No library: nothing is marked.
      }
    },
    [marks],
  );

  const check = useCallback(
    async (images: readonly string[]) => {
      if (running.current || images.length === 0) return;
      running.current = true;
      setChecking({ done: 0, total: images.length });
      try {
        await invoke("hash_images", { urls: images, library: true });
      } catch {
        // Whatever was fingerprinted is kept; marking goes on with it.
      } finally {
        running.current = false;
        setChecking(null);
      }
      await refresh(images);
    },
    [refresh],
  );

  return useMemo(() => ({ marks, check, refresh, checking }), [marks, check, refresh, checking]);
}

/** The mark of one address; redraws only when it changes. */
export function useLibraryMark(url: string): LibraryMark | undefined {
  const { marks } = useLibrary();
  return useSyncExternalStore(marks.subscribe, () => marks.get(url));
}

/** Reads marks by address; the function changes with the marks, so a list follows them. */
export function useMarksLookup(): (url: string) => LibraryMark | undefined {
  const { marks } = useLibrary();
  return useSyncExternalStore(marks.subscribe, marks.getLookup);
}

/** The badge of a card, a row or the lightbox: where the user has it, and "Larger than yours". */
export function LibraryBadge({ url, className }: { url: string; className: string }) {
  const mark = useLibraryMark(url);
  if (!mark) return null;
  return (
    <span className={`${className} library-badge ${mark.kind}`} data-testid="library-badge">
      <span className="library-badge-text" title={mark.file}>
        {markText(mark)}
      </span>
      {mark.larger === true && <span className="library-badge-larger">Larger than yours</span>}
    </span>
  );
}
