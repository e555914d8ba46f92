// The extraction state: the found images, the phase, progress, status line and log of the
// current or last extraction, and the operations that drive it through the back end.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen } from "./bridge";
import type { ExtractProgress, HashProgress } from "./commands";
import { createRequiredContext } from "./context";
import { crawlArgs, currentCrawlSettings } from "./crawlSettings";
import type { KeepLargest } from "./dedupe";
import { useLogBuffer } from "./logBuffer";

export type ExtractionStatus = "idle" | "extracting" | "complete" | "error";

export interface ExtractionState {
  status: ExtractionStatus;
  images: readonly string[];
  progress: number;
  logs: readonly string[];
  statusMessage: string;
  errorMessage: string | null;
  hashProgress: HashProgress | null;
}

export interface Extraction extends ExtractionState {
  startExtraction(
    url: string,
    maxPages: number,
    maxImagesPerPage: number,
    headless: boolean,
  ): Promise<void>;
  /** Resolves to true when the back end confirmed the stop; on failure nothing changes. */
  stopExtraction(): Promise<boolean>;
  /**
   * Removes near-duplicates and resolves to how many went, or to null when the list was
   * replaced meanwhile (the newer list is then left alone).
   */
  removeDuplicates(): Promise<number | null>;
  /** Adds a line to the extraction's console, for work that follows it (e.g. originals). */
  log(line: string): void;
}

type Core = Omit<ExtractionState, "logs">;

const INITIAL: Core = {
  status: "idle",
  images: [],
  progress: 0,
  statusMessage: "Ready",
  errorMessage: null,
  hashProgress: null,
};

/** Percentage of pages done; a report without a page total leaves the figure as it was. */
export function progressOf(event: ExtractProgress, previous: number): number {
  if (event.total_pages === 0) return previous;
  return (event.page / event.total_pages) * 100;
}

const [ExtractionContext, useExtraction] = createRequiredContext<Extraction>("Extraction");
export { ExtractionContext, useExtraction };

export function useExtractionState(keepLargest: KeepLargest): Extraction {
  const [core, setCore] = useState<Core>(INITIAL);
  const { lines: logs, buffer } = useLogBuffer();
  // Bumped by every replacement of the list (a start, a delivered list, a removal's result), so
  // that a duplicate removal begun on an older list never replaces a newer one: a stopped run's
  // late list can arrive while a removal waits, and so can the next run's.
  const generation = useRef(0);
  const imagesRef = useRef<readonly string[]>(INITIAL.images);
  useEffect(() => {
    imagesRef.current = core.images;
  }, [core.images]);

  useEffect(() => {
    const subscriptions = [
      listen("extract-progress", (event) => {
        buffer.append(event.message);
        setCore((s) => ({
          ...s,
          statusMessage: event.message,
          progress: progressOf(event, s.progress),
        }));
      }),
      listen("extract-complete", (images) => {
        generation.current += 1;
        imagesRef.current = images;
        setCore((s) => ({
          ...s,
          images,
          status: "complete",
          statusMessage: `Done — ${images.length} images found`,
          progress: 100,
        }));
      }),
      listen("extract-error", (text) => {
        buffer.append(`Error: ${text}`);
        setCore((s) => ({ ...s, status: "error", errorMessage: text, statusMessage: "Error" }));
      }),
      // Only a running removal's own count; the library check fingerprints too.
      listen("hash-progress", (record) => {
        setCore((s) =>
          s.hashProgress ? { ...s, hashProgress: { done: record.done, total: record.total } } : s,
        );
      }),
    ];
    return () => {
      for (const unsubscribe of subscriptions) unsubscribe();
      buffer.cancel();
    };
  }, [buffer]);

  const startExtraction = useCallback(
    async (url: string, maxPages: number, maxImagesPerPage: number, headless: boolean) => {
      generation.current += 1;
      imagesRef.current = [];
      setCore((s) => ({ ...s, status: "extracting", images: [], errorMessage: null, progress: 0 }));
      buffer.replace([`Extracting from: ${url}`]);
      try {
        await invoke("start_extraction", {
          url,
          maxPages,
          maxImagesPerPage,
          headless,
          ...crawlArgs(currentCrawlSettings()),
        });
      } catch (error) {
        const text = String(error);
        setCore((s) => ({ ...s, status: "error", errorMessage: text }));
        buffer.appendNow(`Error: ${text}`);
      }
    },
    [buffer],
  );

  const stopExtraction = useCallback(async () => {
    try {
      await invoke("stop_extraction");
    } catch {
      return false;
    }
    setCore((s) => ({ ...s, status: "idle", statusMessage: "Stopped" }));
    return true;
  }, []);

  const removeDuplicates = useCallback(async () => {
    const snapshot = imagesRef.current;
    if (snapshot.length < 2) return 0;
    const started = generation.current;
    setCore((s) => ({ ...s, hashProgress: { done: 0, total: snapshot.length } }));
    let kept: string[];
    try {
      kept = await keepLargest(snapshot);
    } finally {
      setCore((s) => ({ ...s, hashProgress: null }));
    }
    if (generation.current !== started) return null;
    const removed = snapshot.length - kept.length;
    if (removed > 0) {
      generation.current += 1;
      imagesRef.current = kept;
      setCore((s) => ({ ...s, images: kept }));
    }
    return removed;
  }, [keepLargest]);

  const log = useCallback((line: string) => buffer.append(line), [buffer]);

  return useMemo(
    () => ({ ...core, logs, startExtraction, stopExtraction, removeDuplicates, log }),
    [core, logs, startExtraction, stopExtraction, removeDuplicates, log],
  );
}
