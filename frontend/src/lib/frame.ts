// Values the frame derives from the extraction and download states on every change: whether
// work is under way, and whose message, progress and log are on screen.
import type { DownloadState } from "./download";
import type { ExtractionState } from "./extraction";
import { createRequiredContext } from "./context";

export interface FrameStatus {
  isWorking: boolean;
  statusMessage: string;
  progress: number;
  consoleLines: readonly string[];
}

export function deriveFrameStatus(
  extraction: Pick<ExtractionState, "status" | "statusMessage" | "progress" | "logs">,
  download: Pick<DownloadState, "status" | "statusMessage" | "progress" | "logs">,
): FrameStatus {
  const downloading = download.status === "downloading";
  return {
    isWorking: extraction.status === "extracting" || downloading,
    statusMessage: downloading ? download.statusMessage : extraction.statusMessage,
    progress: downloading ? download.progress : extraction.progress,
    consoleLines: download.status !== "idle" ? download.logs : extraction.logs,
  };
}

const [FrameStatusContext, useFrameStatus] = createRequiredContext<FrameStatus>("FrameStatus");
export { FrameStatusContext, useFrameStatus };
