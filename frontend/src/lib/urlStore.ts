// A value per address that components follow one address at a time: a card redraws only
// when its own address's value changes, while a list can follow the whole store.
import { useCallback, useSyncExternalStore } from "react";

export class UrlStore<T> {
  private values = new Map<string, T>();
  private perUrl = new Map<string, Set<() => void>>();
  private whole = new Set<() => void>();
  // A new function after every change, so a component that follows the whole store sees
  // a changed snapshot.
  private lookup = (url: string): T | undefined => this.values.get(url);

  /** `same` tells a value that changes nothing, which is then not announced. */
  constructor(private readonly same: (a: T, b: T) => boolean) {}

  get = (url: string): T | undefined => this.values.get(url);
  getLookup = (): ((url: string) => T | undefined) => this.lookup;

  subscribe(url: string, listener: () => void): () => void {
    let set = this.perUrl.get(url);
    if (!set) {
      set = new Set();
      this.perUrl.set(url, set);
    }
    set.add(listener);
    return () => {
      const current = this.perUrl.get(url);
      current?.delete(listener);
      if (current?.size === 0) this.perUrl.delete(url);
    };
  }

  subscribeAll = (listener: () => void): (() => void) => {
    this.whole.add(listener);
    return () => this.whole.delete(listener);
  };

  /** Stores values; only addresses whose value changed are announced. */
  set(entries: Iterable<[string, T]>): void {
    const changed: string[] = [];
    for (const [url, value] of entries) {
      const old = this.values.get(url);
      if (old !== undefined && this.same(old, value)) continue;
      this.values.set(url, value);
      changed.push(url);
    }
    if (changed.length > 0) this.announce(changed);
  }

  clear(): void {
    const urls = [...this.values.keys()];
    this.values.clear();
    if (urls.length > 0) this.announce(urls);
  }

  private announce(urls: readonly string[]): void {
    this.lookup = (url) => this.values.get(url);
    for (const url of urls) {
      const set = this.perUrl.get(url);
      if (set) for (const listener of [...set]) listener();
    }
    for (const listener of [...this.whole]) listener();
  }
}

/** The value of one address; redraws only when it changes. */
export function useUrlValue<T>(store: UrlStore<T>, url: string): T | undefined {
  const subscribe = useCallback(
    (listener: () => void) => store.subscribe(url, listener),
    [store, url],
  );
  return useSyncExternalStore(subscribe, () => store.get(url));
}
