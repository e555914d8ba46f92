// Asks for each address from the page's own context, so that the page's cookies and referrer go
// with it, at most `parallel` at a time. An address of the page's origin is asked for its first
// `headBytes` only (a Range request), answered as those bytes in Base64; one of another origin
// keeps its bytes from the page (no CORS), so the browser loads it as a picture and answers
// true when it drew one. Null when the request failed, had an error status or was still open at
// `budgetMillis`.
async (addresses, parallel, headBytes, budgetMillis) => {
  const heads = addresses.map(() => null);
  const controller = new AbortController();
  const deadline = Date.now() + budgetMillis;
  const timer = setTimeout(() => controller.abort(), budgetMillis);
  const head = async (address) => {
    const response = await fetch(address, {
      headers: { Range: `bytes=0-${headBytes - 1}` },
      credentials: "include",
      signal: controller.signal,
    });
    if (!response.ok || !response.body) return null;
    const reader = response.body.getReader();
    let binary = "";
    while (binary.length < headBytes) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const byte of value.subarray(0, headBytes - binary.length))
        binary += String.fromCharCode(byte);
    }
    reader.cancel().catch(() => {});
    return btoa(binary);
  };
  const drawn = (address) =>
    new Promise((resolve) => {
      const image = new Image();
      const end = (result) => {
        controller.signal.removeEventListener("abort", abort);
        image.removeAttribute("src");
        resolve(result);
      };
      const abort = () => end(null);
      controller.signal.addEventListener("abort", abort);
      image.onload = () => end(image.naturalWidth > 0 ? true : null);
      image.onerror = () => end(null);
      image.src = address;
    });
  let next = 0;
  const worker = async () => {
    while (next < addresses.length && Date.now() < deadline) {
      const index = next;
      next += 1;
      try {
        const address = addresses[index];
        heads[index] =
          new URL(address).origin === location.origin ? await head(address) : await drawn(address);
      } catch {
        // Refused, unreachable or given up: no picture.
      }
    }
  };
  await Promise.all(Array.from({ length: parallel }, worker));
  clearTimeout(timer);
  return heads;
};
