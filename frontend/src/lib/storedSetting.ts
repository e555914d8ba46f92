// A setting remembered across restarts the way the theme is: one text under its own
// "glimmerdock-…" key in local storage, read once, written on every change, and shared by
// every component that shows or uses it. Unreadable or refused storage falls back to the
// default for reading and to memory for writing.
import { useSyncExternalStore } from "react";

export interface StoredSetting<T> {
  readonly key: string;
  get(): T;
  set(value: T): void;
  subscribe(listener: () => void): () => void;
}

/**
 * `decode` turns the stored text into a value, or null when the text is not one (the
 * default is then used); `encode` turns a value back into text.
 */
export function storedSetting<T>(
  key: string,
  fallback: T,
  decode: (text: string) => T | null,
  encode: (value: T) => string = String,
): StoredSetting<T> {
  let loaded = false;
  let value = fallback;
  const listeners = new Set<() => void>();

  const get = () => {
    if (!loaded) {
      loaded = true;
      try {
        const text = localStorage.getItem(key);
        if (text !== null) value = decode(text) ?? fallback;
      } catch {
        // Storage unavailable: the default holds.
      }
    }
    return value;
  };

  return {
    key,
    get,
    set(next) {
      get();
      if (Object.is(next, value)) return;
      value = next;
      try {
        localStorage.setItem(key, encode(next));
      } catch {
        // Storage refused: the value still holds for this run.
      }
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The setting's current value; the component renders again when it changes. */
export function useStoredSetting<T>(setting: StoredSetting<T>): T {
  return useSyncExternalStore(setting.subscribe, setting.get);
}
