// Texts of the download flow: log lines, status messages and the completion toast.

export interface DownloadProgressPayload {
  current: number;
  total: number;
  filename: string;
  status: string;
}

export interface DownloadStats {
  downloaded: number;
  failed: number;
  skipped: number;
}

export function folderStartLine(count: number, folder: string): string {
  return `Downloading ${count} images to: ${folder}`;
}

export function zipStartLine(count: number, zipPath: string): string {
  return `Packaging ${count} images into: ${zipPath}`;
}

/** The log line of one image; skipped images (file already there) add none. */
export function progressLine(p: DownloadProgressPayload): string | null {
  if (p.status === "done") return `  [${p.current}/${p.total}] ${p.filename}`;
  if (p.status === "failed") return `  [${p.current}/${p.total}] FAIL: ${p.filename}`;
  return null;
}

/** Percentage handled; a total of 0 counts as nothing handled rather than NaN. */
export function progressPercent(p: DownloadProgressPayload): number {
  return p.total > 0 ? (p.current / p.total) * 100 : 0;
}

export function progressMessage(p: DownloadProgressPayload): string {
  return `Downloading ${p.current}/${p.total}...`;
}

/**
 * The status line and percentage after an image is handled. Over several connections images
 * finish out of list order, so `current` (a list position) says nothing about how far the run
 * is: the page passes the number of images handled so far instead (null: one connection).
 */
export function progressView(
  p: DownloadProgressPayload,
  handled: number | null,
): { progress: number; statusMessage: string } {
  if (handled === null) return { progress: progressPercent(p), statusMessage: progressMessage(p) };
  return {
    progress: p.total > 0 ? (handled / p.total) * 100 : 0,
    statusMessage: `Downloading ${handled} of ${p.total}...`,
  };
}

export function completeLine(s: DownloadStats): string {
  return `\nDone! Downloaded: ${s.downloaded} | Failed: ${s.failed} | Skipped: ${s.skipped}`;
}

export function completeMessage(s: DownloadStats): string {
  return `Downloaded ${s.downloaded} images`;
}

/** "Downloaded 8 images", with "(2 failed, 3 skipped)" for whichever of the two happened. */
export function completionToast(s: DownloadStats): string {
  const notes = [
    ...(s.failed > 0 ? [`${s.failed} failed`] : []),
    ...(s.skipped > 0 ? [`${s.skipped} skipped`] : []),
  ];
  return `Downloaded ${s.downloaded} images${notes.length > 0 ? ` (${notes.join(", ")})` : ""}`;
}

export function downloadErrorToast(kind: "folder" | "zip", text: string): string {
  return `${kind === "folder" ? "Download error" : "ZIP error"}: ${text}`;
}
