// The download state: starts folder and ZIP downloads, follows their events into a status
// line, a percentage and a log, and announces the end with a toast.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen } from "../lib/bridge";
import type { DownloadComplete } from "../lib/commands";
import { IDLE_DOWNLOAD, type Download, type DownloadStatus } from "../lib/download";
import { useLogBuffer } from "../lib/logBuffer";
import { connectionsSetting, savingArgs } from "../lib/savingPrefs";
import { useToast } from "../lib/toasts";
import {
  completeLine,
  completeMessage,
  completionToast,
  downloadErrorToast,
  folderStartLine,
  progressLine,
  progressView,
  zipStartLine,
} from "./lines";

interface Core {
  status: DownloadStatus;
  progress: number;
  statusMessage: string;
  stats: DownloadComplete | null;
}

const INITIAL: Core = {
  status: IDLE_DOWNLOAD.status,
  progress: IDLE_DOWNLOAD.progress,
  statusMessage: IDLE_DOWNLOAD.statusMessage,
  stats: IDLE_DOWNLOAD.stats,
};

export function useDownloadState(): Download {
  const [core, setCore] = useState<Core>(INITIAL);
  const { lines: logs, buffer } = useLogBuffer();
  const { addToast } = useToast();
  // Which kind of download a whole-run failure belongs to, for its toast's prefix.
  const kind = useRef<"folder" | "zip">("folder");
  // Images handled so far, counted when the run fetches over several connections.
  const handled = useRef<number | null>(null);

  const resetDownload = useCallback(() => {
    setCore(INITIAL);
    buffer.replace([]);
  }, [buffer]);

  useEffect(() => {
    const subscriptions = [
      listen("download-progress", (event) => {
        const count = handled.current === null ? null : ++handled.current;
        setCore((s) => ({ ...s, ...progressView(event, count) }));
        const line = progressLine(event);
        if (line !== null) buffer.append(line);
      }),
      listen("download-complete", (stats) => {
        setCore((s) => ({
          ...s,
          status: "complete",
          stats,
          statusMessage: completeMessage(stats),
        }));
        buffer.appendNow(completeLine(stats));
      }),
      listen("download-log", (line) => buffer.append(line)),
      // A run that cannot start (no HTTP client, no archive) or an archive that cannot be
      // finished; without a reaction the page would stay "downloading" when no
      // download-complete follows.
      listen("download-error", (text) => {
        addToast(downloadErrorToast(kind.current, text), "error");
        resetDownload();
      }),
    ];
    return () => {
      for (const unsubscribe of subscriptions) unsubscribe();
      buffer.cancel();
    };
  }, [buffer, addToast, resetDownload]);

  // Completion: only the step from "downloading" to "complete" is announced, so a late
  // download-complete after a Stop or an archive failure brings no toast.
  const previous = useRef<DownloadStatus>(core.status);
  useEffect(() => {
    if (previous.current === "downloading" && core.status === "complete" && core.stats) {
      addToast(completionToast(core.stats), "success");
      resetDownload();
    }
    previous.current = core.status;
  }, [core.status, core.stats, addToast, resetDownload]);

  const begin = useCallback(
    (firstLine: string) => {
      handled.current = connectionsSetting.get() > 1 ? 0 : null;
      setCore((s) => ({ ...s, status: "downloading", progress: 0, stats: null }));
      buffer.replace([firstLine]);
    },
    [buffer],
  );

  const pickFolder = useCallback(() => invoke("pick_download_folder"), []);

  const startDownload = useCallback(
    async (images: readonly string[], folder: string) => {
      kind.current = "folder";
      begin(folderStartLine(images.length, folder));
      await invoke("start_download", { images, folder, ...savingArgs.folder() });
    },
    [begin],
  );

  const startZipDownload = useCallback(
    async (images: readonly string[], zipPath: string) => {
      kind.current = "zip";
      begin(zipStartLine(images.length, zipPath));
      await invoke("download_as_zip", { images, zipPath, ...savingArgs.zip() });
    },
    [begin],
  );

  const downloadToFolder = useCallback(
    async (selected: readonly string[]) => {
      if (selected.length === 0) return;
      const images = [...selected];
      try {
        const folder = await pickFolder();
        if (folder === null) return;
        await startDownload(images, folder);
      } catch (error) {
        addToast(downloadErrorToast("folder", String(error)), "error");
        resetDownload();
      }
    },
    [pickFolder, startDownload, addToast, resetDownload],
  );

  const downloadAsZip = useCallback(
    async (selected: readonly string[]) => {
      if (selected.length === 0) return;
      const images = [...selected];
      try {
        const zipPath = await invoke("pick_zip_save_path");
        if (zipPath === null) return;
        await startZipDownload(images, zipPath);
      } catch (error) {
        addToast(downloadErrorToast("zip", String(error)), "error");
        resetDownload();
      }
    },
    [startZipDownload, addToast, resetDownload],
  );

  return useMemo(
    () => ({
      ...core,
      logs,
      pickFolder,
      startDownload,
      startZipDownload,
      resetDownload,
      downloadToFolder,
      downloadAsZip,
    }),
    [
      core,
      logs,
      pickFolder,
      startDownload,
      startZipDownload,
      resetDownload,
      downloadToFolder,
      downloadAsZip,
    ],
  );
}
