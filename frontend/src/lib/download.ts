// The download state's shape, shared by the results sidebar (which starts the flows), the
// Stop button (which resets it) and the frame (which shows its message, progress and log
// while it runs). The implementation lives in src/download.
import type { DownloadComplete } from "./commands";
import { createRequiredContext } from "./context";

export type DownloadStatus = "idle" | "downloading" | "complete";

export interface DownloadState {
  status: DownloadStatus;
  progress: number;
  statusMessage: string;
  stats: DownloadComplete | null;
  logs: readonly string[];
}

export interface Download extends DownloadState {
  pickFolder(): Promise<string | null>;
  startDownload(images: readonly string[], folder: string): Promise<void>;
  startZipDownload(images: readonly string[], zipPath: string): Promise<void>;
  resetDownload(): void;
  /** The folder flow of the Download button: picker, start, error toast. */
  downloadToFolder(images: readonly string[]): Promise<void>;
  /** The ZIP flow of the export menu: save dialog, start, error toast. */
  downloadAsZip(images: readonly string[]): Promise<void>;
}

export const IDLE_DOWNLOAD: DownloadState = {
  status: "idle",
  progress: 0,
  statusMessage: "",
  stats: null,
  logs: [],
};

const [DownloadContext, useDownload] = createRequiredContext<Download>("Download");
export { DownloadContext, useDownload };
