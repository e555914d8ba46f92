// The main frame: header with the tabs and theme switch, the active view, the status bar,
// the toast stack and the update prompt.
import { useEffect, useState, type ComponentType } from "react";
import {
  CheckCircle2,
  Clock,
  Info,
  MessageSquare,
  Moon,
  Search,
  Settings,
  Sun,
  X,
  XCircle,
  type LucideIcon,
} from "lucide-react";
import { useAppState, type TabId } from "../lib/appState";
import type { UpdateInfo } from "../lib/commands";
import { useExtraction } from "../lib/extraction";
import { useFactsLookup, useMeasureProgress } from "../lib/measuredFacts";
import { useFrameStatus } from "../lib/frame";
import { summaryText, useOriginals, useOriginalsLookup } from "../lib/originals";
import { useTheme } from "../lib/theme";
import { useToast, useToastList, type ToastType } from "../lib/toasts";
import { Logo, Tooltip } from "../lib/ui";
import { formatElapsed, useElapsedSeconds } from "./clock";
import { installPercent, useInstall } from "./update";
import "./frame.css";

const TABS: readonly { id: TabId; label: string; icon: LucideIcon }[] = [
  { id: "session", label: "Extract", icon: Search },
  { id: "history", label: "History", icon: Clock },
  { id: "settings", label: "Settings", icon: Settings },
  { id: "feedback", label: "Feedback", icon: MessageSquare },
];

export function MainFrame({
  views,
  update,
}: {
  views: Record<TabId, ComponentType>;
  update: UpdateInfo | null;
}) {
  const { activeTab } = useAppState();
  const View = views[activeTab];
  return (
    <div className="frame">
      <Header />
      <main className="frame-main">
        <div className="frame-view" id={`view-${activeTab}`} role="tabpanel">
          <View />
        </div>
        <StatusBar />
      </main>
      <Toasts />
      {update && <UpdatePrompt update={update} />}
    </div>
  );
}

function Header() {
  const { activeTab, setActiveTab } = useAppState();
  const { theme, toggleTheme } = useTheme();
  const other = theme === "dark" ? "light" : "dark";
  return (
    <header className="header" data-drag-region="">
      <div className="header-brand" data-drag-region="">
        <Logo size={24} className="logo-framed" />
        <span className="header-name">Glimmerdock</span>
      </div>
      <nav className="tabs" role="tablist" aria-label="Views">
        {TABS.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={activeTab === id}
            aria-controls={`view-${id}`}
            className={activeTab === id ? "tab active" : "tab"}
            onClick={() => setActiveTab(id)}
          >
            <Icon size={15} strokeWidth={2} aria-hidden="true" />
            {label}
          </button>
        ))}
      </nav>
      <Tooltip text={`Switch to ${other} mode`} className="tip-left">
        <button
          type="button"
          className="icon-button"
          aria-label={`Switch to ${other} mode`}
          onClick={toggleTheme}
        >
          {theme === "dark" ? (
            <Sun size={17} aria-hidden="true" />
          ) : (
            <Moon size={17} aria-hidden="true" />
          )}
        </button>
      </Tooltip>
    </header>
  );
}

/** "Originals: 48 of 300 larger (avg 4.2 × pixels)" once a search has run or while it runs. */
function OriginalsStatus() {
  const { searched } = useOriginals();
  const original = useOriginalsLookup();
  const facts = useFactsLookup(true);
  if (searched.length === 0) return null;
  return (
    <span className="statusbar-measuring" data-testid="originals-status">
      {summaryText(searched, original, facts)}
    </span>
  );
}

function StatusBar() {
  const { isWorking, statusMessage } = useFrameStatus();
  const { status, images } = useExtraction();
  const measuring = useMeasureProgress();
  const seconds = useElapsedSeconds(isWorking);
  const failed = !isWorking && status === "error";
  const look = isWorking ? "working" : failed ? "error" : "idle";
  return (
    <footer className={`statusbar ${look}`} data-testid="status-bar" role="status">
      <div className="statusbar-left">
        {isWorking ? (
          <>
            <span className="ripple-dot" aria-hidden="true" />
            <span className="statusbar-working">Working</span>
            <span className="statusbar-sep" aria-hidden="true">
              ·
            </span>
          </>
        ) : (
          <Logo size={16} className={failed ? "logo-faded" : undefined} />
        )}
        <span className="statusbar-message">{statusMessage}</span>
        {measuring && (
          <span className="statusbar-measuring" data-testid="measuring">
            Measuring {measuring.done} of {measuring.total}
          </span>
        )}
        <OriginalsStatus />
      </div>
      <div className="statusbar-right">
        {isWorking && (
          <span className="statusbar-clock" data-testid="clock">
            {formatElapsed(seconds)}
          </span>
        )}
        {images.length > 0 && (
          <span className="badge-count" data-testid="count-badge">
            {images.length} image{images.length === 1 ? "" : "s"}
          </span>
        )}
      </div>
    </footer>
  );
}

const TOAST_ICONS: Record<ToastType, LucideIcon> = {
  success: CheckCircle2,
  error: XCircle,
  info: Info,
};

function Toasts() {
  const toasts = useToastList();
  const { removeToast } = useToast();
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map(({ id, message, type }) => {
        const Icon = TOAST_ICONS[type];
        return (
          <div
            key={id}
            className={`toast toast-${type}`}
            role={type === "error" ? "alert" : "status"}
          >
            <Icon size={18} className="toast-icon" aria-hidden="true" />
            <span className="toast-message">{message}</span>
            <button
              type="button"
              className="toast-close"
              aria-label="Dismiss notification"
              onClick={() => removeToast(id)}
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}

function UpdatePrompt({ update }: { update: UpdateInfo }) {
  const [dismissed, setDismissed] = useState(false);
  const [state, install] = useInstall();
  const closable = state.phase === "failed" || state.phase === "handed";

  useEffect(() => {
    if (!closable) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setDismissed(true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [closable]);

  if (dismissed) return null;
  const percent =
    state.phase === "downloading" ? installPercent(state.received, state.total) : null;
  return (
    <div className="modal-backdrop">
      <div
        className="update-card"
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-heading"
        data-testid="update-prompt"
      >
        <h2 id="update-heading" className="update-heading">
          Update Available
        </h2>
        <p className="update-text">
          Glimmerdock <strong>v{update.version}</strong> is ready to install.
        </p>
        {update.notes && <p className="update-notes">{update.notes}</p>}
        {state.phase === "offer" && (
          <div className="update-actions">
            <button type="button" className="btn btn-outline" onClick={() => setDismissed(true)}>
              Later
            </button>
            <button type="button" className="btn btn-primary" onClick={install}>
              Install
            </button>
          </div>
        )}
        {state.phase === "downloading" && (
          <div className="update-progress">
            <div className="update-bar">
              <div
                className="update-fill shimmer"
                style={{ width: percent === null ? "100%" : `${percent}%` }}
              />
            </div>
            <span className="update-figure">
              {percent === null ? "Downloading…" : `${percent}%`}
            </span>
          </div>
        )}
        {state.phase === "done" && <p className="update-done">Restarting…</p>}
        {state.phase === "handed" && (
          <>
            <p className="update-handed" role="status">
              {state.opened
                ? "The package installer is open with the new version, saved as "
                : "The new version is saved as "}
              <code>{state.saved}</code>
              {state.opened ? "." : ". Install it with:"}
            </p>
            {!state.opened && <code className="update-command">{state.command}</code>}
            <p className="update-checksum">
              SHA-256: <code>{state.sha256}</code>
            </p>
            <div className="update-actions">
              <button type="button" className="btn btn-outline" onClick={() => setDismissed(true)}>
                Close
              </button>
            </div>
          </>
        )}
        {state.phase === "failed" && (
          <>
            <p className="update-failed" role="alert">
              Update failed: {state.message}
            </p>
            <div className="update-actions">
              <button type="button" className="btn btn-outline" onClick={() => setDismissed(true)}>
                Close
              </button>
              <button type="button" className="btn btn-primary" onClick={install}>
                Retry
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
