// Texts of the Settings view's Library section.

/** "never scanned", or the local date and time of the last finished scan. */
export function lastScanText(seconds: number | null, locale?: string): string {
  if (seconds === null) return "never scanned";
  const when = new Date(seconds * 1000);
  return `scanned ${when.toLocaleDateString(locale)} ${when.toLocaleTimeString(locale, {
    hour: "2-digit",
    minute: "2-digit",
  })}`;
}
