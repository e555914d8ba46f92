// The History view: recently extracted sites, newest first; a click sends one back to the
// Extract view, and a two-step button clears the list.
import { useEffect, useState } from "react";
import { Clock, Globe } from "lucide-react";
import { useAppState } from "../lib/appState";
import type { HistoryEntry } from "../lib/commands";
import { useHistory } from "../lib/history";
import { ageLabel, hostOf, imageCountLabel, pathOf } from "./format";
import "./history.css";

/** How long "Confirm clear?" waits for the second click. */
export const CLEAR_CONFIRM_MS = 3000;

export function HistoryView() {
  const { history } = useHistory();
  return (
    <div className="history-view">
      {history.length === 0 ? <EmptyHistory /> : <HistoryList entries={history} />}
    </div>
  );
}

function EmptyHistory() {
  return (
    <div className="history-empty">
      <div className="history-empty-icon" aria-hidden="true">
        <Clock size={32} strokeWidth={1.75} />
      </div>
      <h2 className="caps">No History Yet</h2>
      <p>URLs you extract images from will appear here for quick access.</p>
    </div>
  );
}

function HistoryList({ entries }: { entries: readonly HistoryEntry[] }) {
  const { setUrl, setActiveTab } = useAppState();
  // Taken when the view is shown; no timer refreshes the ages while it stays open.
  const [now] = useState(() => Date.now());
  return (
    <div className="history-column">
      <div className="history-header">
        <h2 className="caps">Recent Extractions</h2>
        <ClearButton />
      </div>
      <ul className="history-list">
        {entries.map((entry, index) => (
          <li key={`${index}:${entry.url}`}>
            <button
              type="button"
              className="history-row"
              onClick={() => {
                setUrl(entry.url);
                setActiveTab("session");
              }}
            >
              <span className="history-globe" aria-hidden="true">
                <Globe size={18} strokeWidth={1.75} />
              </span>
              <span className="history-address">
                <span className="history-host">{hostOf(entry.url)}</span>
                <span className="history-path mono">{pathOf(entry.url)}</span>
              </span>
              <span className="history-meta">
                <span className="history-count mono">{imageCountLabel(entry.image_count)}</span>
                <span className="history-age">{ageLabel(entry.last_extracted_at, now)}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
      <p className="history-hint">Click any URL to re-extract images from it.</p>
    </div>
  );
}

function ClearButton() {
  const { clearHistory } = useHistory();
  const [armed, setArmed] = useState(false);

  useEffect(() => {
    if (!armed) return;
    const timer = window.setTimeout(() => setArmed(false), CLEAR_CONFIRM_MS);
    return () => window.clearTimeout(timer);
  }, [armed]);

  return (
    <button
      type="button"
      className={armed ? "history-clear caps armed" : "history-clear caps"}
      onClick={() => {
        if (!armed) {
          setArmed(true);
          return;
        }
        setArmed(false);
        void clearHistory();
      }}
    >
      {armed ? "Confirm clear?" : "Clear all"}
    </button>
  );
}
