// Moves the page down by one screen ("step") or only measures it ("look"), and answers once two
// frames have been drawn: by then the observers of lazy content have seen the new view and
// started their requests. The crawler decides from the answer how long to wait.
async (mode) => {
  if (mode === "step") {
    // "instant" overrides a smooth scroll-behavior, which would leave the view short of its target.
    window.scrollTo({
      top: window.scrollY + Math.max(200, window.innerHeight * 0.85),
      behavior: "instant",
    });
  }
  // A window that draws no frames (hidden, or throttled) must not stall the crawl.
  const frame = () =>
    new Promise((resolve) => {
      requestAnimationFrame(resolve);
      setTimeout(resolve, 100);
    });
  await frame();
  await frame();
  const height = Math.max(
    document.documentElement ? document.documentElement.scrollHeight : 0,
    document.body ? document.body.scrollHeight : 0,
  );
  return { height, bottom: window.scrollY + window.innerHeight >= height - 2 };
};
