// Reads the history list the back end answers, dropping what a row could not show.
import type { HistoryEntry } from "../lib/commands";

function isEntry(value: unknown): value is HistoryEntry {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.url === "string" &&
    typeof entry.image_count === "number" &&
    typeof entry.last_extracted_at === "number"
  );
}

/** The entries of an answer in their order, or null when the answer is not a list. */
export function readHistory(answer: unknown): HistoryEntry[] | null {
  return Array.isArray(answer) ? answer.filter(isEntry) : null;
}
