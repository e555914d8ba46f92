// The "Originals" section of the Settings view: the user's "find → replace" rules with a live
// preview of the candidates they give for the first three selected results, whether the
// built-in rules follow them, and whether a search runs by itself after measuring. Rules are
// checked by the back end's expression engine; invalid ones are refused with its message.
import { useEffect, useState } from "react";
import { invoke } from "../lib/bridge";
import type { OriginalCandidate } from "../lib/commands";
import {
  autoOriginalsSetting,
  builtInRulesSetting,
  originalRulesSetting,
  ruleArgs,
} from "../lib/originals";
import { useSelection } from "../lib/selection";
import { useStoredSetting } from "../lib/storedSetting";
import { Row, ToggleSwitch } from "./layout";

const PREVIEW_COUNT = 3;

type Preview =
  | { kind: "invalid"; message: string }
  | { kind: "candidates"; rows: { url: string; candidates: OriginalCandidate[] }[] };

export function OriginalsSection() {
  const stored = useStoredSetting(originalRulesSetting);
  const builtIn = useStoredSetting(builtInRulesSetting);
  const auto = useStoredSetting(autoOriginalsSetting);
  const [draft, setDraft] = useState(stored);
  const [preview, setPreview] = useState<Preview>({ kind: "candidates", rows: [] });
  const [saved, setSaved] = useState<string | null>(null);
  const { selectedImages } = useSelection();
  const sample = selectedImages.slice(0, PREVIEW_COUNT).join("\n");

  useEffect(() => {
    let current = true;
    const urls = sample === "" ? [] : sample.split("\n");
    invoke("original_candidates", { urls, ...ruleArgs(draft, builtIn) }).then(
      (lists) => {
        if (current)
          setPreview({
            kind: "candidates",
            rows: urls.map((url, index) => ({ url, candidates: lists[index] ?? [] })),
          });
      },
      (error: unknown) => {
        if (current) setPreview({ kind: "invalid", message: String(error) });
      },
    );
    return () => {
      current = false;
    };
  }, [draft, builtIn, sample]);

  const save = () => {
    invoke("original_candidates", { urls: [], ...ruleArgs(draft, builtIn) }).then(
      () => {
        originalRulesSetting.set(draft);
        setSaved("Rules saved");
      },
      (error: unknown) => setSaved(`Not saved: ${String(error)}`),
    );
  };

  return (
    <>
      <div className="settings-originals">
        <label className="settings-row-label" htmlFor="settings-original-rules">
          Rules
        </label>
        <span className="settings-row-description">
          One a line: find → replace (RE2 expressions, $1 for groups; more arrows, more tries).
          Tried before the built-in rules.
        </span>
        <textarea
          id="settings-original-rules"
          className="settings-text mono"
          rows={4}
          spellCheck={false}
          placeholder={"_(small|medium)\\.jpg → .jpg → _large.jpg"}
          value={draft}
          aria-invalid={preview.kind === "invalid"}
          aria-describedby="settings-originals-preview"
          onChange={(event) => {
            setDraft(event.target.value);
            setSaved(null);
          }}
        />
        <div className="settings-originals-save">
          <button
            type="button"
            className="btn btn-quiet"
            disabled={draft === stored}
            onClick={save}
          >
            Save rules
          </button>
          {saved && <span data-testid="originals-saved">{saved}</span>}
        </div>
        <div id="settings-originals-preview" className="settings-name-preview" aria-live="polite">
          {preview.kind === "invalid" ? (
            <span className="settings-name-error">{preview.message}</span>
          ) : preview.rows.length === 0 ? (
            <span className="settings-name-hint">
              Select results to preview their candidate originals here.
            </span>
          ) : (
            <ul aria-label="Candidate preview">
              {preview.rows.map(({ url, candidates }, index) => (
                <li key={index} className="mono">
                  {url}
                  {candidates.length === 0
                    ? " — no candidates"
                    : candidates.map((candidate) => (
                        <div key={candidate.url}>
                          → {candidate.url} ({candidate.rule})
                        </div>
                      ))}
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
      <Row label="Built-in rules" description="Size suffixes, size parameters, thumbnail folders…">
        <ToggleSwitch
          on={builtIn}
          label="Toggle built-in original rules"
          onToggle={() => builtInRulesSetting.set(!builtIn)}
        />
      </Row>
      <Row
        label="Find originals after measuring"
        description="Look for the full-size picture behind every result by itself"
      >
        <ToggleSwitch
          on={auto}
          label="Toggle finding originals after measuring"
          onToggle={() => autoOriginalsSetting.set(!auto)}
        />
      </Row>
    </>
  );
}
