// The history state: the list of extracted sites as the back end keeps it, loaded once when
// the main frame first shows and replaced by every recording.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../lib/bridge";
import type { HistoryEntry } from "../lib/commands";
import type { History } from "../lib/history";
import { readHistory } from "./entries";

export function useHistoryState(): History {
  const [history, setHistory] = useState<readonly HistoryEntry[]>([]);
  // A load that answers after a recording or a clear must not bring back the older list.
  const changed = useRef(false);

  useEffect(() => {
    let live = true;
    invoke("get_history").then(
      (answer) => {
        const list = readHistory(answer);
        if (live && !changed.current && list !== null) setHistory(list);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const recordExtraction = useCallback(async (url: string, imageCount: number) => {
    let answer: unknown;
    try {
      answer = await invoke("record_extraction", { url, imageCount });
    } catch {
      return;
    }
    const list = readHistory(answer);
    if (list === null) return;
    changed.current = true;
    setHistory(list);
  }, []);

  const clearHistory = useCallback(async () => {
    // Emptied after the answer: a recording sent before the clear answers before it, and the
    // back end has deleted that entry too.
    await invoke("clear_history").catch(() => {});
    changed.current = true;
    setHistory([]);
  }, []);

  return useMemo(
    () => ({ history, recordExtraction, clearHistory }),
    [history, recordExtraction, clearHistory],
  );
}
