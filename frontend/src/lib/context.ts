// A context that must have a provider above its users; reading it without one is a wiring
// fault of the page, reported with the context's name.
import { createContext, useContext, type Context } from "react";

export function createRequiredContext<T>(name: string): [Context<T | null>, () => T] {
  const context = createContext<T | null>(null);
  context.displayName = name;
  const use = (): T => {
    const value = useContext(context);
    if (value === null) throw new Error(`${name} is used outside its provider`);
    return value;
  };
  return [context, use];
}
