// The console panel's open state and height. They belong to the frame, not to the panel: the
// Extract view goes away on every tab switch, and the console must come back as it was, opened
// by any work that started meanwhile.
import { useCallback, useMemo, useState } from "react";
import { createRequiredContext } from "./context";

export const CONSOLE_MIN = 80;
export const CONSOLE_MAX = 400;
export const CONSOLE_START = 180;
/**
 * The window height that the rest of the frame needs with the console at its smallest: header,
 * toolbar, status bar, and the results' count line with one full row of cards at the default
 * window width (900 × 680). Below CONSOLE_START + this, the console starts smaller, so that the
 * first row of results stays in view when it opens by itself.
 */
export const CONSOLE_ROOM = 600;

export function startingConsoleHeight(windowHeight: number): number {
  return clampConsoleHeight(Math.min(CONSOLE_START, windowHeight - CONSOLE_ROOM));
}

export function clampConsoleHeight(height: number): number {
  return Math.min(CONSOLE_MAX, Math.max(CONSOLE_MIN, Math.round(height)));
}

export interface ConsoleState {
  open: boolean;
  height: number;
  setOpen(open: boolean): void;
  /** Kept between CONSOLE_MIN and CONSOLE_MAX. */
  setHeight(height: number): void;
}

const [ConsoleContext, useConsole] = createRequiredContext<ConsoleState>("Console");
export { ConsoleContext, useConsole };

/** Created once with the frame; opens by itself each time work starts, never closes by itself. */
export function useConsoleState(isWorking: boolean): ConsoleState {
  const [open, setOpen] = useState(false);
  const [height, setRawHeight] = useState(() => startingConsoleHeight(window.innerHeight));
  const [wasWorking, setWasWorking] = useState(isWorking);
  if (isWorking !== wasWorking) {
    setWasWorking(isWorking);
    if (isWorking) setOpen(true);
  }
  const setHeight = useCallback((next: number) => setRawHeight(clampConsoleHeight(next)), []);
  return useMemo(() => ({ open, height, setOpen, setHeight }), [open, height, setHeight]);
}
