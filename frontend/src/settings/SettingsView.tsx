// The Settings view: theme, the extraction limits and browser visibility the toolbar also
// edits, which links a crawl follows and the saved browser profile, how pictures are saved,
// the picture library, and the version.
import { useState } from "react";
import { Moon, Sun } from "lucide-react";
import { IMAGES_STEP, useAppState } from "../lib/appState";
import { useMeasuring } from "../lib/measuredFacts";
import { useTheme } from "../lib/theme";
import {
  IMAGES_PER_PAGE_BOUNDS,
  PAGES_BOUNDS,
  valueOnCommit,
  valueWhileTyping,
  type Bounds,
} from "./numberField";
import { CrawlingSection } from "./CrawlingSection";
import { Row, Section, ToggleSwitch } from "./layout";
import { LibrarySection } from "./LibrarySection";
import { OriginalsSection } from "./OriginalsSection";
import { SavingSection } from "./SavingSection";
import { useAppVersion } from "./useAppVersion";
import "./settings.css";

export function SettingsView() {
  const { theme, toggleTheme } = useTheme();
  const { maxPages, setMaxPages, maxImagesPerPage, setMaxImagesPerPage, headless, setHeadless } =
    useAppState();
  const version = useAppVersion();
  const measuring = useMeasuring();

  return (
    <div className="settings-view">
      <div className="settings-column">
        <Section title="Appearance">
          <Row label="Theme" description="Switch between light and dark mode">
            <button
              type="button"
              role="switch"
              aria-checked={theme === "dark"}
              aria-label="Toggle theme"
              className="theme-switch"
              onClick={toggleTheme}
            >
              <Sun size={12} className="theme-switch-sun" aria-hidden="true" />
              <Moon size={12} className="theme-switch-moon" aria-hidden="true" />
              <span className="switch-knob" />
            </button>
          </Row>
        </Section>

        <Section title="Extraction Defaults">
          <Row
            label="Pages to crawl"
            description="Number of pages to scan per extraction"
            htmlFor="settings-max-pages"
          >
            <LimitField
              id="settings-max-pages"
              value={maxPages}
              bounds={PAGES_BOUNDS}
              step={1}
              onValue={setMaxPages}
              narrow
            />
          </Row>
          <Row
            label="Images per page"
            description="Maximum images to extract from each page"
            htmlFor="settings-max-images"
          >
            <LimitField
              id="settings-max-images"
              value={maxImagesPerPage}
              bounds={IMAGES_PER_PAGE_BOUNDS}
              step={IMAGES_STEP}
              onValue={setMaxImagesPerPage}
            />
          </Row>
          <Row
            label="Headless mode"
            description="Run browser in the background without visible window"
          >
            <ToggleSwitch
              on={headless}
              label="Toggle headless mode"
              onToggle={() => setHeadless(!headless)}
            />
          </Row>
          <Row
            label="Measure pictures after extraction"
            description="Read each picture's real size, weight and format in the background"
          >
            <button
              type="button"
              role="switch"
              aria-checked={measuring.enabled}
              aria-label="Toggle measuring pictures"
              className={measuring.enabled ? "toggle-switch on" : "toggle-switch"}
              onClick={() => measuring.setEnabled(!measuring.enabled)}
            >
              <span className="switch-knob" />
            </button>
          </Row>
        </Section>

        <Section title="Crawling">
          <CrawlingSection />
        </Section>

        <Section title="Saving">
          <SavingSection />
        </Section>

        <Section title="Library">
          <LibrarySection />
        </Section>
        <Section title="Originals">
          <OriginalsSection />
        </Section>

        <Section title="About">
          <Row label="Glimmerdock" description="Image extraction tool powered by Chromium">
            <span className="settings-version mono" data-testid="app-version">
              {version === "" ? "" : `v${version}`}
            </span>
          </Row>
        </Section>
      </div>
    </div>
  );
}

/**
 * A number field over an application-wide limit. A whole number within the bounds counts at
 * once, so the toolbar follows while typing; anything else waits for the field to be left
 * (or Enter) and is then brought to the nearest bound, or dropped when it is not a number.
 */
function LimitField({
  id,
  value,
  bounds,
  step,
  onValue,
  narrow,
}: {
  id: string;
  value: number;
  bounds: Bounds;
  step: number;
  onValue(value: number): void;
  narrow?: boolean;
}) {
  const [draft, setDraft] = useState<string | null>(null);

  const commit = () => {
    if (draft === null) return;
    onValue(valueOnCommit(draft, bounds, value));
    setDraft(null);
  };

  return (
    <input
      id={id}
      type="number"
      inputMode="numeric"
      className={narrow ? "settings-number narrow mono" : "settings-number mono"}
      min={bounds.min}
      max={bounds.max}
      step={step}
      value={draft ?? String(value)}
      onChange={(event) => {
        const text = event.target.value;
        setDraft(text);
        const live = valueWhileTyping(text, bounds);
        if (live !== null) onValue(live);
      }}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit();
      }}
    />
  );
}
