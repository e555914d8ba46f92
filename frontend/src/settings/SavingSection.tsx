// The "Saving" section of the Settings view: the file-name pattern with a live preview,
// what to do when a file exists, the pause between downloads, and how many pictures are
// fetched at once in all and from one site. Every value is remembered across restarts.
import { useCallback, useState } from "react";
import { useSelection } from "../lib/selection";
import {
  CONNECTIONS_MAX,
  connectionsSetting,
  PER_HOST_MAX,
  perHostSetting,
  ifExistsSetting,
  namePatternSetting,
  pauseMsSetting,
  PAUSE_MAX_MS,
  type IfExists,
} from "../lib/savingPrefs";
import { type StoredSetting, useStoredSetting } from "../lib/storedSetting";
import { Row } from "./layout";
import { pauseMsFromSeconds, secondsText, useNamePreview } from "./savingForm";

export function SavingSection() {
  return (
    <>
      <NamePatternRow />
      <Row
        label="If a file exists"
        description="Skip it, or keep both by saving a numbered copy"
        htmlFor="settings-if-exists"
      >
        <IfExistsField />
      </Row>
      <Row
        label="Pause between downloads"
        description="Seconds to wait between pictures, for sites that block fast clients"
        htmlFor="settings-pause"
      >
        <PauseField />
      </Row>
      <Row
        label="Connections"
        description="Pictures fetched at once; 1 fetches them one after another"
        htmlFor="settings-connections"
      >
        <CountField id="settings-connections" setting={connectionsSetting} max={CONNECTIONS_MAX} />
      </Row>
      <Row
        label="Per site"
        description="Pictures fetched at once from one site; a site that asks to slow down gets one"
        htmlFor="settings-per-host"
      >
        <CountField id="settings-per-host" setting={perHostSetting} max={PER_HOST_MAX} />
      </Row>
    </>
  );
}

function NamePatternRow() {
  const stored = useStoredSetting(namePatternSetting);
  const [draft, setDraft] = useState(stored);
  const { selectedImages } = useSelection();
  const takeValid = useCallback((pattern: string) => namePatternSetting.set(pattern), []);
  const preview = useNamePreview(draft, selectedImages, takeValid);

  return (
    <div className="settings-name-pattern">
      <Row
        label="File names"
        description="{name} {ext} {n} {n:000} {host} {date}; empty for 0001_name.ext"
        htmlFor="settings-name-pattern"
      >
        <input
          id="settings-name-pattern"
          type="text"
          spellCheck={false}
          className="settings-text mono"
          placeholder="0001_{name}"
          value={draft}
          aria-invalid={preview.kind === "invalid"}
          aria-describedby="settings-name-preview"
          onChange={(event) => setDraft(event.target.value)}
          onBlur={() => {
            if (preview.kind === "invalid") setDraft(namePatternSetting.get());
          }}
        />
      </Row>
      <div id="settings-name-preview" className="settings-name-preview" aria-live="polite">
        {preview.kind === "invalid" ? (
          <span className="settings-name-error">{preview.message}</span>
        ) : preview.kind === "names" && preview.names.length === 0 ? (
          <span className="settings-name-hint">Extract pictures to preview their names here.</span>
        ) : preview.kind === "names" ? (
          <ul aria-label="File name preview">
            {preview.names.map((name, index) => (
              <li key={index} className="mono">
                {name}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </div>
  );
}

function IfExistsField() {
  const value = useStoredSetting(ifExistsSetting);
  return (
    <select
      id="settings-if-exists"
      className="settings-select"
      value={value}
      onChange={(event) => ifExistsSetting.set(event.target.value as IfExists)}
    >
      <option value="skip">Skip</option>
      <option value="keep_both">Keep both</option>
    </select>
  );
}

function PauseField() {
  const pauseMs = useStoredSetting(pauseMsSetting);
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      id="settings-pause"
      type="number"
      inputMode="decimal"
      className="settings-number mono"
      min={0}
      max={PAUSE_MAX_MS / 1000}
      step={0.5}
      value={draft ?? secondsText(pauseMs)}
      onChange={(event) => {
        setDraft(event.target.value);
        const ms = pauseMsFromSeconds(event.target.value);
        if (ms !== null) pauseMsSetting.set(ms);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

function CountField({
  id,
  setting,
  max,
}: {
  id: string;
  setting: StoredSetting<number>;
  max: number;
}) {
  const value = useStoredSetting(setting);
  return (
    <select
      id={id}
      className="settings-select"
      value={value}
      onChange={(event) => setting.set(Number(event.target.value))}
    >
      {Array.from({ length: max }, (_, index) => index + 1).map((count) => (
        <option key={count} value={count}>
          {count}
        </option>
      ))}
    </select>
  );
}
