// Scrolls the page to its bottom one screen at a time so that lazy images and infinite-scroll
// content load. Ends when the bottom stays put for two pauses, or at the step or time bound.
async (maxSteps, maxMillis, pauseMillis) => {
  const started = performance.now();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const height = () =>
    Math.max(
      document.documentElement ? document.documentElement.scrollHeight : 0,
      document.body ? document.body.scrollHeight : 0,
    );
  let steps = 0;
  let stable = 0;
  let lastHeight = -1;
  while (steps < maxSteps && performance.now() - started < maxMillis) {
    steps += 1;
    window.scrollTo(0, window.scrollY + Math.max(200, window.innerHeight * 0.85));
    await sleep(pauseMillis);
    const now = height();
    const atBottom = window.scrollY + window.innerHeight >= now - 2;
    stable = atBottom && now === lastHeight ? stable + 1 : 0;
    if (stable >= 2) break;
    lastHeight = now;
  }
  return steps;
};
