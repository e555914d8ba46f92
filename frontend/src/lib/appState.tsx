// Application-wide values that several views edit or read: the extraction form, the layout,
// the active tab, the lightbox position and the duplicate-removal flag.
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { createRequiredContext } from "./context";

export const PAGES_MIN = 1;
export const PAGES_MAX = 50;
export const IMAGES_MIN = 10;
export const IMAGES_MAX = 1000;
export const IMAGES_STEP = 10;

export type TabId = "session" | "history" | "settings" | "feedback";
export type ViewMode = "grid" | "list";

export interface AppState {
  url: string;
  setUrl(url: string): void;
  maxPages: number;
  /** Whole numbers only; the value is kept within 1 to 50. */
  setMaxPages(value: number): void;
  maxImagesPerPage: number;
  /** Whole numbers only; the value is kept within 10 to 1000. */
  setMaxImagesPerPage(value: number): void;
  headless: boolean;
  setHeadless(value: boolean): void;
  viewMode: ViewMode;
  setViewMode(mode: ViewMode): void;
  activeTab: TabId;
  setActiveTab(tab: TabId): void;
  /** Position in the full image list shown by the lightbox, or null. */
  lightboxIndex: number | null;
  openLightbox(index: number): void;
  closeLightbox(): void;
  dedupeRunning: boolean;
  setDedupeRunning(running: boolean): void;
  /** Remembers the URL of the extraction under way, to be recorded when it completes. */
  setPendingHistoryUrl(url: string | null): void;
  /** Returns the remembered URL and forgets it. */
  takePendingHistoryUrl(): string | null;
}

const [AppStateContext, useAppState] = createRequiredContext<AppState>("AppState");
export { useAppState };

function clampWhole(value: number, min: number, max: number, fallback: number): number {
  if (!Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export function AppStateProvider({ children }: { children: ReactNode }) {
  const [url, setUrl] = useState("");
  const [maxPages, setPages] = useState(3);
  const [maxImagesPerPage, setImages] = useState(100);
  const [headless, setHeadless] = useState(false);
  const [viewMode, setViewMode] = useState<ViewMode>("grid");
  const [activeTab, setActiveTab] = useState<TabId>("session");
  const [lightboxIndex, setLightboxIndex] = useState<number | null>(null);
  const [dedupeRunning, setDedupeRunning] = useState(false);
  const pendingHistoryUrl = useRef<string | null>(null);

  const setMaxPages = useCallback(
    (value: number) => setPages((old) => clampWhole(value, PAGES_MIN, PAGES_MAX, old)),
    [],
  );
  const setMaxImagesPerPage = useCallback(
    (value: number) => setImages((old) => clampWhole(value, IMAGES_MIN, IMAGES_MAX, old)),
    [],
  );
  const openLightbox = useCallback((index: number) => setLightboxIndex(index), []);
  const closeLightbox = useCallback(() => setLightboxIndex(null), []);
  const setPendingHistoryUrl = useCallback((value: string | null) => {
    pendingHistoryUrl.current = value;
  }, []);
  const takePendingHistoryUrl = useCallback(() => {
    const value = pendingHistoryUrl.current;
    pendingHistoryUrl.current = null;
    return value;
  }, []);

  const state = useMemo<AppState>(
    () => ({
      url,
      setUrl,
      maxPages,
      setMaxPages,
      maxImagesPerPage,
      setMaxImagesPerPage,
      headless,
      setHeadless,
      viewMode,
      setViewMode,
      activeTab,
      setActiveTab,
      lightboxIndex,
      openLightbox,
      closeLightbox,
      dedupeRunning,
      setDedupeRunning,
      setPendingHistoryUrl,
      takePendingHistoryUrl,
    }),
    [
      url,
      maxPages,
      setMaxPages,
      maxImagesPerPage,
      setMaxImagesPerPage,
      headless,
      viewMode,
      activeTab,
      lightboxIndex,
      openLightbox,
      closeLightbox,
      dedupeRunning,
      setPendingHistoryUrl,
      takePendingHistoryUrl,
    ],
  );
  return <AppStateContext.Provider value={state}>{children}</AppStateContext.Provider>;
}
