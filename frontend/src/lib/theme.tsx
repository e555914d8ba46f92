// The light/dark theme: read once from local storage, kept on the root element as class
// "dark", written back on every toggle.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createRequiredContext } from "./context";

export type Theme = "light" | "dark";
export const THEME_KEY = "glimmerdock-theme";

export function readStoredTheme(): Theme {
  try {
    return localStorage.getItem(THEME_KEY) === "dark" ? "dark" : "light";
  } catch {
    return "light";
  }
}

export interface ThemeApi {
  theme: Theme;
  toggleTheme(): void;
}

const [ThemeContext, useTheme] = createRequiredContext<ThemeApi>("Theme");
export { useTheme };

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setTheme] = useState<Theme>(readStoredTheme);
  // The ref lets two toggles within one render both take effect and keeps storage equal to
  // the theme on screen.
  const current = useRef(theme);

  useLayoutEffect(() => {
    document.documentElement.classList.toggle("dark", theme === "dark");
  }, [theme]);

  const toggleTheme = useCallback(() => {
    const next: Theme = current.current === "dark" ? "light" : "dark";
    current.current = next;
    try {
      localStorage.setItem(THEME_KEY, next);
    } catch {
      // Storage refused: the theme still switches for this run.
    }
    setTheme(next);
  }, []);

  const api = useMemo(() => ({ theme, toggleTheme }), [theme, toggleTheme]);
  return <ThemeContext.Provider value={api}>{children}</ThemeContext.Provider>;
}
