// The page's composition root: theme and toasts for the whole run, the boot screen, then the
// main frame with the state modules every view shares and the four views.
import {
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ComponentType,
} from "react";
import { keepLargestWith } from "./dedupe/keepLargest";
import { listen } from "./lib/bridge";
import { useDownloadState } from "./download/useDownloadState";
import { ExtractView } from "./extract/ExtractView";
import { Gallery } from "./gallery/Gallery";
import { Lightbox } from "./gallery/Lightbox";
import { HistoryView } from "./history/HistoryView";
import { useHistoryState } from "./history/useHistoryState";
import { AppStateProvider, useAppState, type TabId } from "./lib/appState";
import { ConsoleContext, useConsoleState } from "./lib/console";
import { DownloadContext } from "./lib/download";
import { ExtractionContext, useExtractionState, type ExtractionStatus } from "./lib/extraction";
import {
  FactsContext,
  FactsStore,
  MeasuringContext,
  useMeasuringState,
  type Measuring,
} from "./lib/measuredFacts";
import { deriveFrameStatus, FrameStatusContext } from "./lib/frame";
import {
  autoOriginalsSetting,
  OriginalsContext,
  useOriginalsState,
  type Originals,
} from "./lib/originals";
import { HistoryContext } from "./lib/history";
import { LibraryContext, useLibraryState, type LibraryCheck } from "./lib/library";
import { SelectionContext, useSelectionState } from "./lib/selection";
import { ThemeProvider } from "./lib/theme";
import { ToastProvider, useToast } from "./lib/toasts";
import { FeedbackView } from "./settings/FeedbackView";
import { ResultsView } from "./results/ResultsView";
import { SettingsView } from "./settings/SettingsView";
import { useBootPhase } from "./shell/boot";
import { BootScreen } from "./shell/BootScreen";
import { MainFrame } from "./shell/MainFrame";
import { useUpdateCheck } from "./shell/update";

/** The Extract tab: the results area with its gallery inside the Extract view, and the viewer. */
function ExtractTab() {
  return (
    <>
      <ExtractView results={<ResultsView Gallery={Gallery} />} />
      <Lightbox />
    </>
  );
}

const VIEWS: Record<TabId, ComponentType> = {
  session: ExtractTab,
  history: HistoryView,
  settings: SettingsView,
  feedback: FeedbackView,
};

export function App() {
  const booting = useBootPhase();
  const update = useUpdateCheck();
  return (
    <ThemeProvider>
      <ToastProvider>
        {booting ? (
          <BootScreen />
        ) : (
          <AppStateProvider>
            <Frame update={update} />
          </AppStateProvider>
        )}
      </ToastProvider>
    </ThemeProvider>
  );
}

function Frame({ update }: { update: ReturnType<typeof useUpdateCheck> }) {
  const [facts] = useState(() => new FactsStore());
  const keepLargest = useMemo(() => keepLargestWith(facts), [facts]);
  const extraction = useExtractionState(keepLargest);
  const download = useDownloadState();
  const history = useHistoryState();
  const selection = useSelectionState(extraction.images);
  const frameStatus = useMemo(
    () => deriveFrameStatus(extraction, download),
    [extraction, download],
  );
  const consoleState = useConsoleState(frameStatus.isWorking);
  useCompletionToast(extraction.status, extraction.images.length, history.recordExtraction);
  const measuring = useMeasuringState(facts);
  useMeasureAfterExtraction(extraction.status, extraction.images, measuring);
  const library = useLibraryState();
  useLibraryMarks(extraction.images, library);
  const originals = useOriginalsState();
  useOriginalsAfterMeasuring(extraction, measuring, originals);

  return (
    <LibraryContext.Provider value={library}>
      <FactsContext.Provider value={facts}>
        <OriginalsContext.Provider value={originals}>
          <MeasuringContext.Provider value={measuring}>
            <ExtractionContext.Provider value={extraction}>
              <DownloadContext.Provider value={download}>
                <HistoryContext.Provider value={history}>
                  <SelectionContext.Provider value={selection}>
                    <FrameStatusContext.Provider value={frameStatus}>
                      <ConsoleContext.Provider value={consoleState}>
                        <MainFrame views={VIEWS} update={update} />
                      </ConsoleContext.Provider>
                    </FrameStatusContext.Provider>
                  </SelectionContext.Provider>
                </HistoryContext.Provider>
              </DownloadContext.Provider>
            </ExtractionContext.Provider>
          </MeasuringContext.Provider>
        </OriginalsContext.Provider>
      </FactsContext.Provider>
    </LibraryContext.Provider>
  );
}

/**
 * Marks every new list by address (a kept fingerprint marks by picture too), and tells of a
 * library that had to be replaced.
 */
function useLibraryMarks(images: readonly string[], { refresh }: LibraryCheck) {
  const { addToast } = useToast();
  useEffect(() => {
    void refresh(images);
  }, [images, refresh]);
  useEffect(() => listen("library-notice", (text) => addToast(text, "error")), [addToast]);
}

/** Forgets the facts when an extraction starts and measures its list once it completes. */
function useMeasureAfterExtraction(
  status: ExtractionStatus,
  images: readonly string[],
  { enabled, measure, reset }: Measuring,
) {
  const previous = useRef<ExtractionStatus>(status);
  useEffect(() => {
    if (previous.current !== "extracting" && status === "extracting") reset();
    if (previous.current === "extracting" && status === "complete" && enabled) measure(images);
    previous.current = status;
  }, [status, images, enabled, measure, reset]);
}

/**
 * Forgets the originals when an extraction starts; with the setting on, searches them once
 * the completed list has been measured (or at once when measuring is off).
 */
function useOriginalsAfterMeasuring(
  {
    status,
    images,
    log,
  }: { status: ExtractionStatus; images: readonly string[]; log(line: string): void },
  measuring: Measuring,
  { find, reset }: Originals,
) {
  // Followed so the effect runs again when measuring ends; read live inside it, because the
  // measuring that the same completion starts is not in this render's snapshot yet.
  const measureProgress = useSyncExternalStore(
    measuring.progress.subscribe,
    measuring.progress.get,
  );
  const pending = useRef(false);
  const previous = useRef<ExtractionStatus>(status);
  useEffect(() => {
    if (previous.current !== "extracting" && status === "extracting") {
      reset();
      pending.current = false;
    }
    if (previous.current === "extracting" && status === "complete")
      pending.current = autoOriginalsSetting.get() && images.length > 0;
    previous.current = status;
    if (pending.current && measuring.progress.get() === null && status === "complete") {
      pending.current = false;
      find(images, log);
    }
  }, [status, images, measuring.progress, measureProgress, find, reset, log]);
}

/** Announces an extraction that ran and found images, and records its site in the history. */
function useCompletionToast(
  status: ExtractionStatus,
  count: number,
  recordExtraction: (url: string, imageCount: number) => Promise<void>,
) {
  const { addToast } = useToast();
  const { takePendingHistoryUrl } = useAppState();
  const previous = useRef<ExtractionStatus>(status);
  useEffect(() => {
    if (previous.current === "extracting" && status === "complete" && count > 0) {
      addToast(`Found ${count} images`, "success");
      const url = takePendingHistoryUrl();
      if (url !== null) void recordExtraction(url, count);
    }
    previous.current = status;
  }, [status, count, addToast, recordExtraction, takePendingHistoryUrl]);
}
