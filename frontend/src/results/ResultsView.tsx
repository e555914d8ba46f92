// The results area: one of four full-area screens while there is nothing to show, else the
// filter sidebar beside the count line and the gallery.
import {
  useCallback,
  useEffect,
  useDeferredValue,
  useMemo,
  useState,
  type Dispatch,
  type ReactNode,
  type SetStateAction,
} from "react";
import { PanelLeftClose, PanelLeftOpen, SearchX, TriangleAlert, Search } from "lucide-react";
import { useAppState } from "../lib/appState";
import { useExtraction } from "../lib/extraction";
import { useSelection } from "../lib/selection";
import { Logo, Tooltip } from "../lib/ui";
import { useFactsLookup } from "../lib/measuredFacts";
import { useMarksLookup } from "../lib/library";
import type { GalleryComponent } from "../lib/views";
import {
  dependsOnFacts,
  filtersActive,
  NO_FILTERS,
  shownList,
  typeCounts,
  type Filters,
} from "./filters";
import { Sidebar } from "./Sidebar";
import "./results.css";

const WIDE = "(min-width: 768px)";

/** Open at first; afterwards follows the window each time it crosses 768 px. */
function useSidebarOpen(): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(true);
  useEffect(() => {
    const query = window.matchMedia(WIDE);
    const onChange = (event: MediaQueryListEvent) => setOpen(event.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return [open, setOpen];
}

function useWide(): boolean {
  const [wide, setWide] = useState(() => window.matchMedia(WIDE).matches);
  useEffect(() => {
    const query = window.matchMedia(WIDE);
    const onChange = (event: MediaQueryListEvent) => setWide(event.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  return wide;
}

/**
 * The filters and the sidebar's state live here, not in the results beside the gallery: the
 * list empties at every new extraction, which puts a full-area screen in their place, and the
 * user's sort, search and filters must still be there when the new list arrives.
 */
export function ResultsView({ Gallery }: { Gallery: GalleryComponent }) {
  const { status, images, errorMessage } = useExtraction();
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const [sidebarOpen, setSidebarOpen] = useSidebarOpen();
  return (
    <>
      {status === "extracting" && images.length === 0 ? (
        <LoadingScreen />
      ) : status === "error" && images.length === 0 ? (
        <Screen
          testId="error-screen"
          icon={<TriangleAlert size={34} strokeWidth={1.75} aria-hidden="true" />}
          tone="alert"
          title="Extraction failed"
          text={errorMessage || "An unexpected error occurred. Check the console for details."}
        />
      ) : status === "complete" && images.length === 0 ? (
        <Screen
          testId="empty-screen"
          icon={<SearchX size={34} strokeWidth={1.75} aria-hidden="true" />}
          tone="outlined"
          title="No images found"
          text="Try a different URL or increase the page count in settings"
        />
      ) : images.length === 0 ? (
        <Screen
          testId="idle-screen"
          icon={<Logo size={80} className="logo-faded" />}
          tone="plain"
          title="No images yet"
          text="Enter a URL above and click Extract to find images"
        />
      ) : (
        <Results
          images={images}
          Gallery={Gallery}
          filters={filters}
          setFilters={setFilters}
          sidebarOpen={sidebarOpen}
          setSidebarOpen={setSidebarOpen}
        />
      )}
    </>
  );
}

function LoadingScreen() {
  return (
    <div className="loading-grid" data-testid="loading-screen" aria-label="Loading" role="status">
      {Array.from({ length: 12 }, (_, i) => (
        <div key={i} className="loading-tile" style={{ animationDelay: `${i * 100}ms` }} />
      ))}
    </div>
  );
}

function Screen({
  icon,
  tone,
  title,
  text,
  testId,
}: {
  icon: ReactNode;
  tone: "alert" | "outlined" | "plain";
  title: string;
  text: string;
  testId: string;
}) {
  return (
    <div className="screen" data-testid={testId}>
      <div className="screen-inner">
        {tone === "plain" ? icon : <div className={`screen-mark ${tone}`}>{icon}</div>}
        <h2 className={tone === "alert" ? "screen-title alert" : "screen-title"}>{title}</h2>
        <p className="screen-text">{text}</p>
      </div>
    </div>
  );
}

interface ResultsProps {
  images: readonly string[];
  Gallery: GalleryComponent;
  filters: Filters;
  setFilters: Dispatch<SetStateAction<Filters>>;
  sidebarOpen: boolean;
  setSidebarOpen(open: boolean): void;
}

function Results({
  images,
  Gallery,
  filters,
  setFilters,
  sidebarOpen,
  setSidebarOpen,
}: ResultsProps) {
  const wide = useWide();
  const { viewMode, openLightbox } = useAppState();
  const { selected, toggle } = useSelection();

  const counts = useMemo(() => typeCounts(images), [images]);
  // Only a list that filters or sorts by facts follows them; otherwise arriving facts
  // redraw just the cards they belong to. The list follows them as a transition: a card
  // shows its own facts at once, while the order they imply, which can move and build most
  // of the cards in view, renders in slices between frames.
  const facts = useDeferredValue(useFactsLookup(dependsOnFacts(filters)));
  const marks = useMarksLookup();
  const shown = useMemo(
    () => shownList(images, filters, facts, marks),
    [images, filters, facts, marks],
  );
  const active = filtersActive(filters);
  const clear = useCallback(
    () => setFilters((f) => ({ ...NO_FILTERS, sort: f.sort })),
    [setFilters],
  );
  const closeSidebar = useCallback(() => setSidebarOpen(false), [setSidebarOpen]);

  return (
    <div className="results">
      {!wide && (
        <Tooltip
          text={sidebarOpen ? "Hide filters" : "Show filters"}
          className="corner-toggle tip-start"
        >
          <button
            type="button"
            className="icon-button square"
            aria-label={sidebarOpen ? "Hide filters" : "Show filters"}
            aria-expanded={sidebarOpen}
            onClick={() => setSidebarOpen(!sidebarOpen)}
          >
            {sidebarOpen ? (
              <PanelLeftClose size={16} aria-hidden="true" />
            ) : (
              <PanelLeftOpen size={16} aria-hidden="true" />
            )}
          </button>
        </Tooltip>
      )}
      <Sidebar
        open={sidebarOpen}
        images={images}
        filters={filters}
        setFilters={setFilters}
        counts={counts}
        onClose={closeSidebar}
        onClear={clear}
      />
      <div className="gallery-column">
        <div className={!wide ? "count-line indented" : "count-line"}>
          {wide && !sidebarOpen && (
            <Tooltip text="Show filters">
              <button
                type="button"
                className="icon-button square"
                aria-label="Show filters"
                onClick={() => setSidebarOpen(true)}
              >
                <PanelLeftOpen size={16} aria-hidden="true" />
              </button>
            </Tooltip>
          )}
          <span data-testid="count-line">
            {active ? `${shown.length} of ${images.length} images` : `${images.length} images`}
          </span>
        </div>
        {shown.length === 0 ? (
          <div className="no-match" data-testid="no-match">
            <Search size={30} aria-hidden="true" />
            <p>No images match filters</p>
            <button type="button" className="link-button" onClick={clear}>
              Clear all filters
            </button>
          </div>
        ) : (
          <Gallery
            shown={shown}
            full={images}
            selected={selected}
            toggle={toggle}
            openLightbox={openLightbox}
            viewMode={viewMode}
          />
        )}
      </div>
    </div>
  );
}
