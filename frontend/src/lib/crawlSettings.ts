// How far a crawl follows links and whether it uses the saved browser profile: remembered in
// local storage like the theme, and sent with a crawl only when they differ from the
// defaults, so that a crawl nobody changed these for starts exactly as before.
import { useCallback, useState } from "react";

export type Scope = "host" | "site" | "folder";

export const SCOPES: readonly { id: Scope; label: string }[] = [
  { id: "host", label: "This host" },
  { id: "site", label: "This site" },
  { id: "folder", label: "Only this page's folder" },
];

export const SCOPE_KEY = "glimmerdock-scope";
export const SAVED_PROFILE_KEY = "glimmerdock-saved-profile";

export interface CrawlSettings {
  scope: Scope;
  savedProfile: boolean;
}

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A storage that refuses writes costs only the memory of the choice.
  }
}

export function readCrawlSettings(): CrawlSettings {
  const scope = stored(SCOPE_KEY);
  return {
    scope: SCOPES.some((s) => s.id === scope) ? (scope as Scope) : "host",
    savedProfile: stored(SAVED_PROFILE_KEY) === "true",
  };
}

/** The optional arguments of `start_extraction` for `settings`; defaults are left out. */
export function crawlArgs(settings: CrawlSettings): { scope?: Scope; saved_profile?: boolean } {
  return {
    ...(settings.scope === "host" ? {} : { scope: settings.scope }),
    ...(settings.savedProfile ? { saved_profile: true } : {}),
  };
}

export function useCrawlSettings(): CrawlSettings & {
  setScope(scope: Scope): void;
  setSavedProfile(on: boolean): void;
} {
  const [settings, setSettings] = useState<CrawlSettings>(readCrawlSettings);
  const setScope = useCallback((scope: Scope) => {
    store(SCOPE_KEY, scope);
    setSettings((s) => ({ ...s, scope }));
  }, []);
  const setSavedProfile = useCallback((on: boolean) => {
    store(SAVED_PROFILE_KEY, String(on));
    setSettings((s) => ({ ...s, savedProfile: on }));
  }, []);
  return { ...settings, setScope, setSavedProfile };
}
