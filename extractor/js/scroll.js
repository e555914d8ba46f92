// Moves the page down by one screen ("step") or waits at its bottom for it to grow ("hold"), and
// answers once two frames have been drawn: by then the observers of lazy content have seen the
// new view and started their requests. The crawler decides from the answer how long to wait.
async (mode, holdMillis) => {
  const height = () =>
    Math.max(
      document.documentElement ? document.documentElement.scrollHeight : 0,
      document.body ? document.body.scrollHeight : 0,
    );
  // A window that draws no frames (hidden) must not stall the crawl. On a busy machine frames
  // come late, and the wait for them must not end before they do: lazy content starts loading in
  // the frame that shows it.
  const frame = () =>
    new Promise((resolve) => {
      requestAnimationFrame(resolve);
      setTimeout(resolve, 500);
    });
  if (mode === "step") {
    // "instant" overrides a smooth scroll-behavior, which would leave the view short of its target.
    window.scrollTo({
      top: window.scrollY + Math.max(200, window.innerHeight * 0.85),
      behavior: "instant",
    });
  } else if (mode === "hold") {
    // Content that comes late (a feed's next batch) makes the page taller. The page's timers run
    // on this thread: one it set before this wait fires before the wait ends, however busy the
    // machine is, which a clock outside the page cannot promise.
    const before = height();
    await new Promise((resolve) => {
      let waiting = true;
      const end = () => {
        waiting = false;
        resolve();
      };
      const timer = setTimeout(end, holdMillis);
      const check = () => {
        if (!waiting) return;
        if (height() === before) {
          requestAnimationFrame(check);
          return;
        }
        clearTimeout(timer);
        end();
      };
      requestAnimationFrame(check);
    });
  }
  await frame();
  await frame();
  const now = height();
  return { height: now, bottom: window.scrollY + window.innerHeight >= now - 2 };
};
