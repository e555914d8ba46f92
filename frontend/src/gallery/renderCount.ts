// Counts card renders for the page benchmark; a no-op unless the page was opened with the
// counter installed (window.__glimmerdockRenders).
declare global {
  interface Window {
    __glimmerdockRenders?: { cards: number };
  }
}

export function countCardRender(): void {
  const counter = window.__glimmerdockRenders;
  if (counter) counter.cards += 1;
}
