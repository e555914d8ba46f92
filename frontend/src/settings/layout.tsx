// The Settings view's building blocks: a titled section holding a panel of rows, each row
// a label, an optional description and a control at the right; and the on/off switch.
import type { ReactNode } from "react";

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-section" aria-label={title}>
      <h2 className="settings-section-title caps">{title}</h2>
      <div className="settings-panel">{children}</div>
    </section>
  );
}

export function Row({
  label,
  description,
  htmlFor,
  children,
}: {
  label: string;
  description?: string;
  htmlFor?: string;
  children: ReactNode;
}) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        {htmlFor ? (
          <label className="settings-row-label" htmlFor={htmlFor}>
            {label}
          </label>
        ) : (
          <span className="settings-row-label">{label}</span>
        )}
        {description && <span className="settings-row-description">{description}</span>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function ToggleSwitch({
  on,
  label,
  onToggle,
}: {
  on: boolean;
  label: string;
  onToggle(): void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={on ? "toggle-switch on" : "toggle-switch"}
      onClick={onToggle}
    >
      <span className="switch-knob" />
    </button>
  );
}
