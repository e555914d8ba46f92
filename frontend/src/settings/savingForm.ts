// The saving settings' page logic: the pause field in seconds over a value kept in
// milliseconds, and the file-name preview, which asks the back end so that the names shown
// are made by the same code that saves the files.
import { useEffect, useState } from "react";
import { invoke } from "../lib/bridge";
import { PAUSE_MAX_MS, nameArgs } from "../lib/savingPrefs";

export const PREVIEW_COUNT = 3;

/** Whole milliseconds for a typed number of seconds, or null when it is not one in 0 to 10. */
export function pauseMsFromSeconds(text: string): number | null {
  if (text.trim() === "") return null;
  const seconds = Number(text);
  if (!Number.isFinite(seconds)) return null;
  const ms = Math.round(seconds * 1000);
  return ms >= 0 && ms <= PAUSE_MAX_MS ? ms : null;
}

export function secondsText(ms: number): string {
  return String(ms / 1000);
}

export type Preview =
  { kind: "pending" } | { kind: "names"; names: string[] } | { kind: "invalid"; message: string };

/**
 * The names the first three images would get under `pattern`, or the back end's reason for
 * refusing it. `onValid` hears every pattern the back end accepted. Replies that arrive
 * after a newer request are dropped.
 */
export function useNamePreview(
  pattern: string,
  images: readonly string[],
  onValid: (pattern: string) => void,
): Preview {
  const [preview, setPreview] = useState<Preview>({ kind: "pending" });
  const first = images.slice(0, PREVIEW_COUNT);
  const key = JSON.stringify(first);

  useEffect(() => {
    let current = true;
    const sample = JSON.parse(key) as string[];
    invoke("preview_file_names", { images: sample, ...nameArgs(pattern) }).then(
      (names) => {
        if (!current) return;
        setPreview({ kind: "names", names: names ?? [] });
        onValid(pattern);
      },
      (error: unknown) => {
        if (current) setPreview({ kind: "invalid", message: String(error) });
      },
    );
    return () => {
      current = false;
    };
  }, [pattern, key, onValid]);

  return preview;
}
