// The history state's shape, shared by the History view and the completion watcher of the
// main frame. The implementation (src/history) loads the list once when the main frame
// first shows.
import type { HistoryEntry } from "./commands";
import { createRequiredContext } from "./context";

export interface History {
  /** Newest first, as the back end delivers it. */
  history: readonly HistoryEntry[];
  /** Records a completed extraction; failures leave the list as it was. */
  recordExtraction(url: string, imageCount: number): Promise<void>;
  /** Empties the list, even when the back end fails. */
  clearHistory(): Promise<void>;
}

const [HistoryContext, useHistory] = createRequiredContext<History>("History");
export { HistoryContext, useHistory };
