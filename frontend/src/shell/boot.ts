// Timers of the boot screen: how long it stays, its rotating label and its progress figure.
import { useEffect, useState } from "react";

export const BOOT_DURATION_MS = 1800;
export const BOOT_LABELS = ["BOOTING RUNTIME", "LOADING SIDECAR", "ALMOST THERE"] as const;
const LABEL_INTERVAL_MS = 900;
const PROGRESS_INTERVAL_MS = 180;
const PROGRESS_START = 6;
const PROGRESS_STALL = 92;

/** True until the boot screen's minimum display time has passed since mount. */
export function useBootPhase(): boolean {
  const [booting, setBooting] = useState(true);
  useEffect(() => {
    const timer = window.setTimeout(() => setBooting(false), BOOT_DURATION_MS);
    return () => window.clearTimeout(timer);
  }, []);
  return booting;
}

/** One step of the progress figure: grows by a random amount below 6 until it reaches 92. */
export function nextBootProgress(value: number, random: number): number {
  return value < PROGRESS_STALL ? value + random * 6 : value;
}

/** The figure as shown: its whole part, at most 99, two digits, then "%". */
export function formatBootProgress(value: number): string {
  return `${String(Math.min(99, Math.floor(value))).padStart(2, "0")}%`;
}

export function useBootLabel(): number {
  const [index, setIndex] = useState(0);
  useEffect(() => {
    const timer = window.setInterval(
      () => setIndex((i) => (i + 1) % BOOT_LABELS.length),
      LABEL_INTERVAL_MS,
    );
    return () => window.clearInterval(timer);
  }, []);
  return index;
}

export function useBootProgress(): number {
  const [value, setValue] = useState(PROGRESS_START);
  useEffect(() => {
    const timer = window.setInterval(
      () => setValue((v) => nextBootProgress(v, Math.random())),
      PROGRESS_INTERVAL_MS,
    );
    return () => window.clearInterval(timer);
  }, []);
  return value;
}
