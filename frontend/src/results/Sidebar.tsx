// The results sidebar: search, sort, size and type filters, duplicate removal, selection,
// download and export.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type RefObject,
} from "react";
import {
  Archive,
  ChevronUp,
  ClipboardCopy,
  Download,
  FileJson,
  FileSpreadsheet,
  FileText,
  Loader2,
  Maximize2,
  PanelLeftClose,
  Search,
  Trash2,
  type LucideIcon,
} from "lucide-react";
import { useAppState } from "../lib/appState";
import { invoke } from "../lib/bridge";
import { useDownload } from "../lib/download";
import { useExtraction } from "../lib/extraction";
import { useFrameStatus } from "../lib/frame";
import {
  originalsToggleSetting,
  useOriginals,
  useOriginalsLookup,
  useOriginalsToggle,
  withOriginals,
} from "../lib/originals";
import { savingArgs } from "../lib/savingPrefs";
import { LibraryFilters } from "./LibraryFilters";
import { useSelection } from "../lib/selection";
import { useToast } from "../lib/toasts";
import { Tooltip } from "../lib/ui";
import { ExactSection } from "./ExactSection";
import {
  filtersActive,
  type Filters,
  type SizeFilter,
  type SortOrder,
  type TypeCounts,
  type TypeFilter,
} from "./filters";

const SORTS: readonly [SortOrder, string][] = [
  ["default", "Default"],
  ["name", "A→Z"],
  ["ext", "Type"],
  ["size", "Size"],
  ["weight", "Weight"],
];

const SIZES: readonly [SizeFilter, string, string][] = [
  ["all", "Any size", "Show all images"],
  ["small", "Small", "Icons & thumbnails (likely < 100px)"],
  ["medium", "Medium", "Mid-size images"],
  ["large", "Large", "Full-size / hero images"],
];

const TYPES: readonly [TypeFilter, string][] = [
  ["all", "All"],
  ["jpg", "JPG"],
  ["png", "PNG"],
  ["gif", "GIF"],
  ["svg", "SVG"],
  ["webp", "WebP"],
  ["other", "Other"],
];

/**
 * Drawn again only when its own inputs change: the results redraw for every batch of facts
 * while the list is sorted by them, and the filters need none of that.
 */
export const Sidebar = memo(function Sidebar({
  open,
  images,
  filters,
  setFilters,
  counts,
  onClose,
  onClear,
}: {
  open: boolean;
  images: readonly string[];
  filters: Filters;
  setFilters: (update: (f: Filters) => Filters) => void;
  counts: TypeCounts;
  onClose(): void;
  onClear(): void;
}) {
  const set = <K extends keyof Filters>(key: K, value: Filters[K]) =>
    setFilters((f) => ({ ...f, [key]: value }));
  const description = SIZES.find(([value]) => value === filters.size)?.[2] ?? "";
  const showClear = filtersActive(filters);

  return (
    <aside
      className={open ? "sidebar open" : "sidebar"}
      aria-label="Filters"
      aria-hidden={!open}
      inert={!open}
      data-testid="sidebar"
    >
      <div className="sidebar-inner">
        <div className="sidebar-filters" data-testid="sidebar-filters">
          <div className="search-row">
            <label className="search-field">
              <Search size={14} aria-hidden="true" className="search-icon" />
              <span className="visually-hidden">Search file names</span>
              <input
                type="search"
                value={filters.search}
                placeholder="Search URL, name, size..."
                onChange={(event) => set("search", event.target.value)}
              />
            </label>
            <Tooltip text="Hide panel" className="tip-left">
              <button
                type="button"
                className="icon-button"
                aria-label="Hide panel"
                onClick={onClose}
              >
                <PanelLeftClose size={15} aria-hidden="true" />
              </button>
            </Tooltip>
          </div>

          <div className="segmented" role="group" aria-label="Sort">
            {SORTS.map(([value, label]) => (
              <button
                key={value}
                type="button"
                aria-pressed={filters.sort === value}
                className={filters.sort === value ? "seg active" : "seg"}
                onClick={() => set("sort", value)}
              >
                {label}
              </button>
            ))}
          </div>

          <Tooltip text={description} className="size-tip">
            <select
              className="size-select"
              aria-label="Image size"
              value={filters.size}
              onChange={(event) => set("size", event.target.value as SizeFilter)}
            >
              {SIZES.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </Tooltip>

          <div className="chips" role="group" aria-label="File type">
            {TYPES.filter(([value]) => value === "all" || counts[value] > 0).map(
              ([value, label]) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={filters.type === value}
                  className={filters.type === value ? "chip active" : "chip"}
                  onClick={() => set("type", value)}
                >
                  {label}
                  <span className="chip-count">{counts[value]}</span>
                </button>
              ),
            )}
          </div>

          <ExactSection
            images={images}
            exact={filters.exact}
            setExact={(update) => setFilters((f) => ({ ...f, exact: update(f.exact) }))}
          />

          <LibraryFilters images={images} filters={filters} setFilters={setFilters} />

          <OriginalsActions />

          {showClear && (
            <button type="button" className="link-button clear-filters" onClick={onClear}>
              × Clear filters
            </button>
          )}
        </div>
        <SidebarActions />
      </div>
    </aside>
  );
});

/** Finding the larger originals of the result, and using them for saving and exports. */
function OriginalsActions() {
  const { images, log } = useExtraction();
  const { isWorking } = useFrameStatus();
  const originals = useOriginals();
  const useOriginalAddresses = useOriginalsToggle();
  return (
    <div className="originals-actions">
      <button
        type="button"
        className="btn btn-quiet wide"
        disabled={isWorking || images.length === 0 || originals.progress !== null}
        onClick={() => originals.find(images, log)}
      >
        <Maximize2 size={14} aria-hidden="true" />
        {originals.progress
          ? `Finding originals ${originals.progress.done}/${originals.progress.total}`
          : "Find originals"}
      </button>
      <label className="originals-toggle">
        <input
          type="checkbox"
          checked={useOriginalAddresses}
          onChange={(event) => originalsToggleSetting.set(event.target.checked)}
        />
        Use originals
      </label>
    </div>
  );
}

function SidebarActions() {
  const { images, hashProgress, removeDuplicates } = useExtraction();
  const { isWorking } = useFrameStatus();
  const { dedupeRunning, setDedupeRunning } = useAppState();
  const {
    selectedCount,
    hasSelection,
    allSelected,
    selectedImages: selection,
    selectAll,
    deselectAll,
  } = useSelection();
  const original = useOriginalsLookup();
  const useOriginalAddresses = useOriginalsToggle();
  // With "Use originals" on, every download and export takes the larger addresses, and the
  // CSV and JSON exports name the resized address each one was found behind.
  const selectedImages = useOriginalAddresses ? withOriginals(selection, original) : selection;
  const thumbnailArgs = useOriginalAddresses
    ? { thumbnails: selection.map((url) => (original(url) ? url : "")) }
    : {};
  const { downloadToFolder, downloadAsZip } = useDownload();
  const { addToast } = useToast();
  const [menuOpen, setMenuOpen] = useState(false);
  const menuArea = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const placement = useMenuPlacement(menuOpen, menuArea, menu);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (event: PointerEvent) => {
      if (!menuArea.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("pointerdown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuOpen]);

  const dedupe = async () => {
    if (dedupeRunning || images.length < 2) return;
    setDedupeRunning(true);
    try {
      const removed = await removeDuplicates();
      if (removed === null) return;
      if (removed > 0) {
        deselectAll();
        addToast(
          `Removed ${removed} duplicate${removed === 1 ? "" : "s"} — kept largest`,
          "success",
        );
      } else {
        addToast("No duplicates found", "info");
      }
    } finally {
      setDedupeRunning(false);
    }
  };

  const exportActions: readonly [string, string, LucideIcon, () => void][] = [
    [
      "Download as ZIP",
      "Bundle into one archive",
      Archive,
      () => void downloadAsZip(selectedImages),
    ],
    [
      "URLs as TXT",
      "One URL per line",
      FileText,
      () =>
        invoke("save_url_list", { images: selectedImages }).then(
          () => addToast("URL list saved as TXT", "success"),
          () => {},
        ),
    ],
    [
      "URLs as CSV",
      "For Excel / Sheets",
      FileSpreadsheet,
      () => {
        if (selectedImages.length === 0) return;
        invoke("save_urls_csv", {
          images: selectedImages,
          ...savingArgs.csv(),
          ...thumbnailArgs,
        }).then(
          () => addToast("URL list saved as CSV", "success"),
          () => {},
        );
      },
    ],
    [
      "Save as JSON",
      "With size and format",
      FileJson,
      () =>
        invoke("save_urls_json", {
          images: selectedImages,
          ...savingArgs.csv(),
          ...thumbnailArgs,
        }).then(
          () => addToast("Image list saved as JSON", "success"),
          () => {},
        ),
    ],
    [
      "Copy URLs",
      "To clipboard",
      ClipboardCopy,
      () => {
        const count = selectedImages.length;
        invoke("copy_to_clipboard", { text: selectedImages.join("\n") }).then(
          () => addToast(`Copied ${count} URLs to clipboard`, "success"),
          () => {},
        );
      },
    ],
  ];

  const total = hashProgress?.total ?? 0;
  const done = hashProgress?.done ?? 0;
  const fill = total > 0 ? Math.round((done / total) * 100) : 10;
  const exportDisabled = isWorking || !hasSelection;

  return (
    <div className="sidebar-actions">
      {dedupeRunning ? (
        <div className="scan-box" role="status" data-testid="scan-box">
          <div className="scan-line">
            <Loader2 size={14} className="spin" aria-hidden="true" />
            <span className="scan-label">Scanning</span>
            {total > 0 && (
              <span className="scan-figures">
                {done}/{total}
              </span>
            )}
          </div>
          <div className="scan-track">
            <div className="scan-fill" style={{ width: `${fill}%` }} />
          </div>
        </div>
      ) : (
        <Tooltip text="Compare image content and keep the largest version" className="block-tip">
          <button
            type="button"
            className="btn btn-quiet wide"
            disabled={isWorking || images.length < 2}
            onClick={dedupe}
          >
            <Trash2 size={14} aria-hidden="true" />
            Remove duplicates
          </button>
        </Tooltip>
      )}

      <div className="pair">
        <button
          type="button"
          className={allSelected ? "btn btn-quiet highlighted" : "btn btn-quiet"}
          aria-pressed={allSelected}
          onClick={selectAll}
        >
          Select all
        </button>
        <button
          type="button"
          className="btn btn-quiet"
          disabled={!hasSelection}
          onClick={deselectAll}
        >
          Deselect
        </button>
      </div>

      <button
        type="button"
        className="btn btn-primary wide"
        disabled={isWorking || !hasSelection}
        onClick={() => void downloadToFolder(selectedImages)}
      >
        <Download size={15} aria-hidden="true" />
        {hasSelection ? `Download ${selectedCount}` : "Download selected"}
      </button>

      <div className="export" ref={menuArea}>
        {menuOpen && (
          <div
            ref={menu}
            className="export-menu"
            role="menu"
            aria-label="Export"
            data-testid="export-menu"
            style={placement}
          >
            {exportActions.map(([label, hint, Icon, action]) => (
              <button
                key={label}
                type="button"
                role="menuitem"
                className="export-item"
                onClick={() => {
                  setMenuOpen(false);
                  action();
                }}
              >
                <Icon size={16} aria-hidden="true" />
                <span className="export-text">
                  <span className="export-label">{label}</span>
                  <span className="export-hint">{hint}</span>
                </span>
              </button>
            ))}
          </div>
        )}
        <button
          type="button"
          className="btn btn-outline wide export-button"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          disabled={exportDisabled}
          onClick={() => setMenuOpen(!menuOpen)}
        >
          Export
          <ChevronUp
            size={15}
            className={menuOpen ? "chevron" : "chevron turned"}
            aria-hidden="true"
          />
        </button>
      </div>
    </div>
  );
}

/** Space kept between the menu and its button, and between the menu and the window's edges. */
const MENU_GAP = 6;

/**
 * Where the export menu goes: above its button, as wide as the sidebar, when it fits there;
 * otherwise below the button, or on whichever side has more room, scrolling within it. Fixed to
 * the window, so that neither the sidebar's clipping nor the toolbar can cover it.
 */
export function placeMenu(
  button: { top: number; bottom: number },
  sidebar: { left: number; width: number },
  menuHeight: number,
  windowHeight: number,
): CSSProperties {
  const above = button.top - MENU_GAP - MENU_GAP;
  const below = windowHeight - button.bottom - MENU_GAP - MENU_GAP;
  const side = { left: sidebar.left, width: sidebar.width };
  if (menuHeight <= above || (menuHeight > below && above >= below)) {
    return {
      ...side,
      bottom: windowHeight - button.top + MENU_GAP,
      maxHeight: Math.max(0, above),
    };
  }
  return { ...side, top: button.bottom + MENU_GAP, maxHeight: Math.max(0, below) };
}

function useMenuPlacement(
  open: boolean,
  area: RefObject<HTMLDivElement | null>,
  menu: RefObject<HTMLDivElement | null>,
): CSSProperties {
  // Placed in a layout effect, before the browser paints; hidden until the first measurement.
  const [style, setStyle] = useState<CSSProperties>({ visibility: "hidden" });
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const button = area.current?.querySelector(".export-button")?.getBoundingClientRect();
      const sidebar = area.current?.closest(".sidebar")?.getBoundingClientRect();
      const height = menu.current?.scrollHeight;
      if (!button || !sidebar || height === undefined) return;
      setStyle(placeMenu(button, sidebar, height, window.innerHeight));
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [open, area, menu]);
  return style;
}
