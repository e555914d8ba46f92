// Runs in the crawler's world as each document starts. A lazy loader shows a stand-in of a pixel
// or two until it swaps in the real picture; by the time the page is collected the stand-in may
// be gone from the element. Each picture element's loads of at most 2 × 2 pixels are remembered
// here, so the collector can leave the stand-in out once it knows the element is a lazy one.
() => {
  const shown = new WeakMap();
  globalThis.extractorTinyLoads = shown;
  document.addEventListener(
    "load",
    (event) => {
      const el = event.target;
      if (!(el instanceof HTMLImageElement) || !el.currentSrc) return;
      if (el.naturalWidth > 2 || el.naturalHeight > 2) return;
      const sources = shown.get(el) || [];
      // Bounded: an element swapped on a timer must not grow its list without end.
      if (sources.length < 8) sources.push(el.currentSrc);
      shown.set(el, sources);
    },
    true,
  );
};
