// The full-window screen shown while the page starts: title, rotating status, progress bar.
import { useEffect, useState } from "react";
import { shell } from "../lib/bridge";
import { Logo } from "../lib/ui";
import { BOOT_LABELS, formatBootProgress, useBootLabel, useBootProgress } from "./boot";
import "./boot.css";

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    shell("app_version").then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

export function BootScreen() {
  const label = useBootLabel();
  const progress = useBootProgress();
  const version = useAppVersion();
  return (
    <div className="boot" data-testid="boot-screen">
      <div className="boot-grid" aria-hidden="true" />
      <div className="boot-band" aria-hidden="true" />
      <div className="boot-rule" aria-hidden="true" />
      <header className="boot-head">
        <span className="boot-brand">
          <span className="boot-logo">
            <Logo size={20} />
          </span>
          <span className="caps">Glimmerdock</span>
        </span>
        <span className="caps boot-tag">SYS · 001 / BOOT</span>
      </header>
      <main className="boot-body">
        <p className="boot-kicker">// Initializing workspace</p>
        <h1 className="boot-title">
          GLIMMER<span className="mark">/</span>
          <br />
          DOCK<span className="mark">.</span>
        </h1>
        <p className="boot-lede">
          Starting the engine, warming the sidecar. This usually takes a second.
        </p>
      </main>
      <footer className="boot-foot">
        <div className="boot-status">
          <span className="boot-state">
            <span className="pulse-dot" />
            <span key={label} className="boot-label">
              {BOOT_LABELS[label]}
            </span>
          </span>
          <span className="boot-percent">{formatBootProgress(progress)}</span>
        </div>
        <div
          className="boot-bar"
          role="progressbar"
          aria-label="Starting"
          aria-valuenow={Math.floor(progress)}
        >
          <div className="boot-fill" style={{ width: `${progress}%` }} />
        </div>
        <div className="boot-meta">
          <span>do not quit</span>
          <span>
            {version === null ? "v— · build " : `v${version} · build `}
            <span className="boot-rule">⎯</span> 04·17
          </span>
          <span>press esc to cancel</span>
        </div>
      </footer>
    </div>
  );
}
