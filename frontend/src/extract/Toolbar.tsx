// The Extract view's toolbar: address field, Extract/Stop, the two limits, the browser
// switch, the image count, the layout switch and the progress block.
import type { KeyboardEvent, ReactNode } from "react";
import {
  Eye,
  EyeOff,
  FileText,
  Image as ImageIcon,
  LayoutGrid,
  Link2,
  List,
  Minus,
  Plus,
  Search,
  Square,
} from "lucide-react";
import {
  IMAGES_MAX,
  IMAGES_MIN,
  IMAGES_STEP,
  PAGES_MAX,
  PAGES_MIN,
  useAppState,
} from "../lib/appState";
import { useDownload } from "../lib/download";
import { useExtraction } from "../lib/extraction";
import { useFrameStatus } from "../lib/frame";
import { useSelection } from "../lib/selection";
import { Tooltip } from "../lib/ui";
import { normalizeAddress } from "./url";

export function Toolbar() {
  const app = useAppState();
  const { url, setUrl, maxPages, maxImagesPerPage, headless, setHeadless, viewMode, setViewMode } =
    app;
  const { images, startExtraction, stopExtraction } = useExtraction();
  const { isWorking, statusMessage, progress } = useFrameStatus();
  const { deselectAll } = useSelection();
  const { resetDownload } = useDownload();
  const canExtract = url.trim() !== "" && !isWorking;

  const start = () => {
    if (!canExtract) return;
    const address = normalizeAddress(url);
    if (address === null) return;
    setUrl(address);
    deselectAll();
    app.setPendingHistoryUrl(address);
    void startExtraction(address, maxPages, maxImagesPerPage, headless);
  };

  const stop = async () => {
    if (await stopExtraction()) resetDownload();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") start();
  };

  return (
    <section className="toolbar" aria-label="Extraction">
      <div className="toolbar-row">
        <label className="url-field">
          <Link2 size={16} aria-hidden="true" className="url-icon" />
          <span className="visually-hidden">Site address</span>
          <input
            type="text"
            value={url}
            placeholder="Paste a URL to extract images..."
            spellCheck={false}
            autoComplete="off"
            disabled={isWorking}
            onChange={(event) => setUrl(event.target.value)}
            onKeyDown={onKeyDown}
          />
        </label>
        {isWorking ? (
          <button type="button" className="btn btn-outline action-button" onClick={stop}>
            <Square size={13} fill="currentColor" aria-hidden="true" />
            Stop
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-primary action-button"
            disabled={!canExtract}
            onClick={start}
          >
            <Search size={15} strokeWidth={2.5} aria-hidden="true" />
            Extract
          </button>
        )}
      </div>
      <div className="toolbar-row options">
        <div className={isWorking ? "option-group locked" : "option-group"}>
          <Stepper
            icon={<FileText size={14} aria-hidden="true" />}
            label="Pages to scan"
            tooltip="Pages to scan for extracting images"
            value={maxPages}
            min={PAGES_MIN}
            max={PAGES_MAX}
            step={1}
            locked={isWorking}
            onChange={app.setMaxPages}
          />
          <span className="option-sep" aria-hidden="true" />
          <Stepper
            icon={<ImageIcon size={14} aria-hidden="true" />}
            label="Images per page"
            tooltip="Max images to extract from each page"
            value={maxImagesPerPage}
            min={IMAGES_MIN}
            max={IMAGES_MAX}
            step={IMAGES_STEP}
            locked={isWorking}
            onChange={app.setMaxImagesPerPage}
          />
          <span className="option-sep" aria-hidden="true" />
          <button
            type="button"
            role="switch"
            aria-checked={!headless}
            aria-label="Show browser"
            className={headless ? "browser-switch" : "browser-switch on"}
            disabled={isWorking}
            onClick={() => setHeadless(!headless)}
          >
            <span className="browser-switch-track" aria-hidden="true">
              <span className="browser-switch-knob" />
            </span>
            {headless ? (
              <EyeOff size={15} aria-hidden="true" />
            ) : (
              <Eye size={15} aria-hidden="true" />
            )}
            <span className="switch-text">
              <span className="switch-label">{headless ? "Browser hidden" : "Show browser"}</span>
              <span className="switch-hint">
                {headless ? "Turn on to see browser" : "Recommended"}
              </span>
            </span>
          </button>
        </div>
        <div className="toolbar-end">
          {images.length > 0 && (
            <span className="image-count" data-testid="image-count">
              <span className="count-dot" aria-hidden="true" />
              {images.length}
            </span>
          )}
          <div className="view-switch" role="group" aria-label="Layout">
            <button
              type="button"
              className={viewMode === "grid" ? "icon-button active" : "icon-button"}
              aria-label="Grid view"
              aria-pressed={viewMode === "grid"}
              onClick={() => setViewMode("grid")}
            >
              <LayoutGrid size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              className={viewMode === "list" ? "icon-button active" : "icon-button"}
              aria-label="List view"
              aria-pressed={viewMode === "list"}
              onClick={() => setViewMode("list")}
            >
              <List size={16} aria-hidden="true" />
            </button>
          </div>
        </div>
      </div>
      {isWorking && (
        <div className="progress-block" data-testid="progress-block">
          <div className="progress-line">
            <span className="progress-message">{statusMessage}</span>
            <span className="progress-figure">{Math.round(progress)}%</span>
          </div>
          <div
            className="progress-track"
            role="progressbar"
            aria-label="Progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(Math.min(progress, 100))}
          >
            <div
              className="progress-fill shimmer"
              style={{ width: `${Math.min(progress, 100)}%` }}
            />
          </div>
        </div>
      )}
    </section>
  );
}

function Stepper({
  icon,
  label,
  tooltip,
  value,
  min,
  max,
  step,
  locked,
  onChange,
}: {
  icon: ReactNode;
  label: string;
  tooltip: string;
  value: number;
  min: number;
  max: number;
  step: number;
  locked: boolean;
  onChange(value: number): void;
}) {
  return (
    <Tooltip text={tooltip}>
      <div className="stepper" role="group" aria-label={label}>
        {icon}
        <span className="stepper-label">{label}</span>
        <button
          type="button"
          className="stepper-button"
          aria-label={`Fewer: ${label}`}
          disabled={locked || value <= min}
          onClick={() => onChange(Math.max(min, value - step))}
        >
          <Minus size={12} strokeWidth={3} aria-hidden="true" />
        </button>
        <output className="stepper-value" aria-live="polite">
          {value}
        </output>
        <button
          type="button"
          className="stepper-button"
          aria-label={`More: ${label}`}
          disabled={locked || value >= max}
          onClick={() => onChange(Math.min(max, value + step))}
        >
          <Plus size={12} strokeWidth={3} aria-hidden="true" />
        </button>
      </div>
    </Tooltip>
  );
}
