// How far a crawl follows links and whether it uses the saved browser profile: remembered
// across restarts, and sent with a crawl only when they differ from the defaults, so that a
// crawl nobody changed these for gets the crawler's own defaults.
import { storedSetting } from "./storedSetting";

export type Scope = "host" | "site" | "folder";

export const SCOPES: readonly { id: Scope; label: string }[] = [
  { id: "host", label: "This host" },
  { id: "site", label: "This site" },
  { id: "folder", label: "Only this page's folder" },
];

export function decodeScope(text: string): Scope | null {
  return SCOPES.find((s) => s.id === text)?.id ?? null;
}

export function decodeFlag(text: string): boolean | null {
  return text === "true" ? true : text === "false" ? false : null;
}

export const scopeSetting = storedSetting<Scope>("glimmerdock-scope", "host", decodeScope);
export const savedProfileSetting = storedSetting<boolean>(
  "glimmerdock-saved-profile",
  false,
  decodeFlag,
);

export interface CrawlSettings {
  scope: Scope;
  savedProfile: boolean;
}

export function currentCrawlSettings(): CrawlSettings {
  return { scope: scopeSetting.get(), savedProfile: savedProfileSetting.get() };
}

/** The optional arguments of `start_extraction` for `settings`; defaults are left out. */
export function crawlArgs(settings: CrawlSettings): { scope?: Scope; savedProfile?: boolean } {
  return {
    ...(settings.scope === "host" ? {} : { scope: settings.scope }),
    ...(settings.savedProfile ? { savedProfile: true } : {}),
  };
}
