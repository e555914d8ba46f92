// Collects the addresses of a page's images and the links it leads to. Runs in an isolated
// world: it shares the DOM with the page but none of the page's scripts or globals.
// Every list is bounded, so that the answer stays small whatever the page holds.
(limits) => {
  // What a picture named only by a script or a data list may end in.
  const namedFile = /\.(?:jpe?g|png|gif|webp|avif|bmp|svg)$/i;
  const imageFile = /\.(?:jpe?g|jfif|pjpeg|png|apng|gif|webp|avif|bmp|svg|ico|tiff?|heic|heif)$/i;
  // Links to these are files, not pages: the crawler does not load them.
  const otherFile =
    /\.(?:pdf|zip|rar|7z|gz|tgz|bz2|xz|tar|exe|msi|dmg|apk|deb|rpm|iso|mp3|wav|ogg|flac|m4a|mp4|m4v|webm|mov|avi|mkv|wmv|css|js|json|xml|rss|atom|txt|csv|docx?|xlsx?|pptx?|woff2?|ttf|otf|eot)$/i;
  const lazyAttributes = [
    "data-src",
    "data-original",
    "data-lazy-src",
    "data-lazy",
    "data-url",
    "data-full-src",
    "data-large-src",
    "data-hi-res-src",
    "data-original-src",
    "data-actualsrc",
    "data-echo",
    "data-img",
    "data-image",
    "data-bg",
    "data-background",
    "data-background-image",
    "data-zoom-image",
    "data-large_image",
    "data-lazyload",
    "data-defer-src",
    "data-poster",
  ];
  const lazySrcsetAttributes = ["data-srcset", "data-lazy-srcset", "data-original-srcset"];
  // Elements whose lazy attributes point at documents, scripts or media, not images.
  const notImageHolders = new Set([
    "IFRAME",
    "FRAME",
    "SCRIPT",
    "VIDEO",
    "AUDIO",
    "EMBED",
    "OBJECT",
    "TRACK",
  ]);
  // Elements whose computed style can hold no picture worth the cost of computing it.
  const unstyled = new Set([
    "HEAD",
    "META",
    "LINK",
    "SCRIPT",
    "STYLE",
    "TITLE",
    "BASE",
    "NOSCRIPT",
    "TEMPLATE",
    "BR",
  ]);
  const styleProperties = [
    "background-image",
    "list-style-image",
    "border-image-source",
    "mask-image",
    "content",
  ];
  const ruleProperties = [
    "background-image",
    "background",
    "list-style-image",
    "border-image-source",
    "mask-image",
    "-webkit-mask-image",
    "content",
  ];

  const images = [];
  const seen = new Set();
  let dataLeft = limits.dataBudget;
  // A lazy loader's stand-ins: left out of the images, and the crawler leaves them out of what
  // it saw on the network.
  const placeholders = [];
  const tinyLoads = globalThis.extractorTinyLoads;

  const add = (raw, base) => {
    if (images.length >= limits.maxImages || typeof raw !== "string") return;
    const text = raw.trim();
    if (!text) return;
    let href;
    try {
      href = new URL(text, base).href;
    } catch {
      return;
    }
    const isData = href.startsWith("data:");
    if (isData) {
      if (!/^data:image\//i.test(href) || href.length > limits.maxDataUrl || href.length > dataLeft)
        return;
    } else if (!/^https?:/i.test(href) || href.length > limits.maxUrl) {
      return;
    }
    if (seen.has(href)) return;
    seen.add(href);
    if (isData) dataLeft -= href.length;
    images.push(href);
  };

  // The candidate of a srcset with the largest width, or else the largest density, parsed as
  // in the HTML Standard, 4.8.4.3.10 (addresses may hold commas; descriptors may not).
  const largest = (srcset) => {
    if (typeof srcset !== "string") return "";
    let best = "";
    let bestWidth = -1;
    let bestDensity = -1;
    let i = 0;
    const n = srcset.length;
    const space = /\s/;
    while (i < n) {
      while (i < n && (space.test(srcset[i]) || srcset[i] === ",")) i += 1;
      if (i >= n) break;
      let j = i;
      while (j < n && !space.test(srcset[j])) j += 1;
      let url = srcset.slice(i, j);
      i = j;
      let descriptors = "";
      if (url.endsWith(",")) {
        url = url.replace(/,+$/, "");
      } else {
        let depth = 0;
        while (i < n) {
          const ch = srcset[i];
          i += 1;
          if (ch === "(") depth += 1;
          else if (ch === ")") depth -= 1;
          else if (ch === "," && depth <= 0) break;
          descriptors += ch;
        }
      }
      let width = 0;
      let density = 0;
      for (const descriptor of descriptors.trim().split(/\s+/)) {
        if (/^\d+w$/.test(descriptor)) width = parseInt(descriptor, 10);
        else if (/^\d*\.?\d+x$/.test(descriptor)) density = parseFloat(descriptor);
      }
      if (!width && !density) density = 1;
      if (width > bestWidth || (width === bestWidth && density > bestDensity)) {
        best = url;
        bestWidth = width;
        bestDensity = density;
      }
    }
    return best;
  };

  const cssUrls = (value) => {
    const found = [];
    if (typeof value !== "string" || !value.includes("url(")) return found;
    const pattern = /url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)\s]*))\s*\)/g;
    let match;
    while ((match = pattern.exec(value)) !== null) {
      found.push((match[1] ?? match[2] ?? match[3] ?? "").replace(/\\(.)/g, "$1"));
    }
    return found;
  };

  const looksLikeImage = (value) => {
    if (/^\s*data:image\//i.test(value)) return true;
    try {
      return imageFile.test(new URL(value, document.baseURI).pathname);
    } catch {
      return false;
    }
  };

  const placeholder = (raw, base) => {
    if (typeof raw !== "string" || placeholders.length >= limits.maxLinks) return;
    try {
      const href = new URL(raw.trim(), base).href;
      if (/^https?:/i.test(href) && href.length <= limits.maxUrl) placeholders.push(href);
    } catch {
      // Not an address: nothing to leave out.
    }
  };

  // The addresses of pictures the element's lazy attributes name, as the element's own loop
  // below reads them; empty when they name none.
  const lazyPictures = (el) => {
    const found = new Set();
    const resolve = (raw) => {
      try {
        if (raw) found.add(new URL(raw.trim(), el.baseURI).href);
      } catch {
        // Not an address.
      }
    };
    for (const name of lazyAttributes) {
      const value = el.getAttribute(name);
      if (!value) continue;
      const inCss = cssUrls(value);
      if (inCss.length > 0) inCss.forEach(resolve);
      else if (el.tagName === "IMG" || looksLikeImage(value)) resolve(value);
    }
    for (const name of lazySrcsetAttributes) resolve(largest(el.getAttribute(name)));
    return found;
  };

  // Addresses of pictures that only the page's scripts and data name: a slideshow's list, a
  // gallery's JSON, a list in a data-* attribute. The crawler asks for each before reporting it.
  const named = [];
  const namedSeen = new Set();
  let scriptTextLeft = limits.maxScriptText;
  const name = (raw, base) => {
    if (named.length >= limits.maxNamed || typeof raw !== "string") return;
    const text = raw.trim();
    if (!text || text.length > limits.maxUrl || /\s/.test(text)) return;
    let url;
    try {
      url = new URL(text, base);
    } catch {
      return;
    }
    if ((url.protocol !== "http:" && url.protocol !== "https:") || !namedFile.test(url.pathname))
      return;
    const href = url.href;
    if (href.length > limits.maxUrl || namedSeen.has(href)) return;
    namedSeen.add(href);
    named.push(href);
  };
  // Every string of a value parsed from JSON, depth first, bounded in depth.
  const nameAll = (value, base, depth) => {
    if (typeof value === "string") name(value, base);
    else if (value && typeof value === "object" && depth < 32) {
      for (const item of Object.values(value)) nameAll(item, base, depth + 1);
    }
  };
  // The string literals of a script or JSON text. A quote inside a comment or a regular
  // expression can pair the wrong quotes; what comes out then is rarely an address, and an
  // address that does is still asked for before it is reported.
  const literal = /"((?:[^"\\\r\n]|\\.)*)"|'((?:[^'\\\r\n]|\\.)*)'|`((?:[^`\\$]|\\.)*)`/g;
  const unescape = (text) => {
    try {
      return JSON.parse(`"${text.replace(/\\'/g, "'").replace(/\\`/g, "`")}"`);
    } catch {
      return text.replace(/\\(.)/g, "$1");
    }
  };
  const fromScript = (script) => {
    if (script.hasAttribute("src")) return;
    const type = (script.getAttribute("type") || "").trim().toLowerCase();
    const code =
      !type || type === "module" || /^(?:text|application)\/(?:x-)?(?:java|ecma)script$/.test(type);
    if (!code && !/(?:^|[+/])json$/.test(type)) return;
    const text = script.text.slice(0, Math.max(0, scriptTextLeft));
    scriptTextLeft -= text.length;
    literal.lastIndex = 0;
    let match;
    while ((match = literal.exec(text)) !== null && named.length < limits.maxNamed) {
      name(unescape(match[1] ?? match[2] ?? match[3] ?? ""), script.baseURI);
    }
  };
  // data-* attributes that hold a list: a JSON array, or addresses separated by commas or blanks.
  const fromDataLists = (el) => {
    for (const attribute of el.attributes) {
      const key = attribute.name;
      if (
        !key.startsWith("data-") ||
        lazyAttributes.includes(key) ||
        lazySrcsetAttributes.includes(key)
      )
        continue;
      const value = attribute.value.trim();
      if (value.startsWith("[")) {
        try {
          nameAll(JSON.parse(value), el.baseURI, 0);
        } catch {
          // Not JSON after all.
        }
        continue;
      }
      const items = value.split(/[\s,]+/).filter(Boolean);
      if (items.length >= 2) items.forEach((item) => name(item, el.baseURI));
    }
  };

  const links = [];
  const linkSeen = new Set();
  // A link's text and whether it asks not to be followed go with it: a signed-in crawl skips
  // links that could end the session.
  const follow = (raw, base, el) => {
    if (typeof raw !== "string" || !raw.trim()) return;
    let url;
    try {
      url = new URL(raw.trim(), base);
    } catch {
      return;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return;
    url.hash = "";
    if (imageFile.test(url.pathname)) {
      add(url.href, base);
      return;
    }
    if (
      otherFile.test(url.pathname) ||
      links.length >= limits.maxLinks ||
      url.href.length > limits.maxUrl
    )
      return;
    if (linkSeen.has(url.href)) return;
    linkSeen.add(url.href);
    const rel = (el.getAttribute("rel") || "").toLowerCase().split(/\s+/);
    const text = (el.textContent || el.getAttribute("alt") || el.getAttribute("title") || "")
      .trim()
      .slice(0, 200);
    links.push([url.href, url.hostname, text, rel.includes("nofollow")]);
  };

  const fromStyle = (style, base) => {
    if (!style) return;
    for (const property of styleProperties) {
      for (const url of cssUrls(style.getPropertyValue(property))) add(url, base);
    }
  };

  let styled = 0;
  const element = (el, view) => {
    const tag = el.tagName;
    const base = el.baseURI;
    const attr = (name) => el.getAttribute(name);
    switch (tag) {
      case "IMG": {
        const current = el.currentSrc || attr("src");
        const lazyNamed = lazyPictures(el);
        // A stand-in is anything else the element showed: a picture the lazy attribute names
        // is the real one, whatever its size.
        const standIn = (raw) => {
          try {
            return !lazyNamed.has(new URL(raw.trim(), base).href);
          } catch {
            return false;
          }
        };
        if (lazyNamed.size > 0) {
          for (const source of (tinyLoads && tinyLoads.get(el)) || []) {
            if (standIn(source)) placeholder(source, base);
          }
          const tiny =
            el.complete && el.naturalWidth > 0 && el.naturalWidth <= 2 && el.naturalHeight <= 2;
          if (
            typeof current === "string" &&
            standIn(current) &&
            (tiny || /^\s*data:/i.test(current))
          ) {
            placeholder(current, base);
            add(largest(attr("srcset")), base);
            break;
          }
        }
        add(current, base);
        add(largest(attr("srcset")), base);
        break;
      }
      case "SOURCE":
        if (el.parentElement && el.parentElement.tagName === "PICTURE")
          add(largest(attr("srcset")), base);
        break;
      case "INPUT":
        if ((attr("type") || "").toLowerCase() === "image") add(attr("src"), base);
        break;
      case "VIDEO":
        add(attr("poster"), base);
        break;
      case "LINK": {
        const rel = (attr("rel") || "").toLowerCase().split(/\s+/);
        if (
          rel.some(
            (token) =>
              token === "icon" ||
              token.startsWith("apple-touch-icon") ||
              token === "mask-icon" ||
              token === "image_src",
          )
        ) {
          add(attr("href"), base);
        } else if (rel.includes("preload") && (attr("as") || "").toLowerCase() === "image") {
          add(attr("href"), base);
          add(largest(attr("imagesrcset")), base);
        }
        break;
      }
      case "META": {
        const key = (attr("property") || attr("name") || attr("itemprop") || "").toLowerCase();
        if (
          [
            "og:image",
            "og:image:url",
            "og:image:secure_url",
            "twitter:image",
            "twitter:image:src",
            "image",
          ].includes(key)
        ) {
          add(attr("content"), base);
        }
        break;
      }
      case "A":
      case "AREA":
        follow(attr("href"), base, el);
        break;
      default:
        if (el.namespaceURI === "http://www.w3.org/2000/svg" && el.localName === "image") {
          add(attr("href") || el.getAttributeNS("http://www.w3.org/1999/xlink", "href"), base);
        }
    }
    if (limits.maxNamed > 0) {
      if (tag === "SCRIPT") fromScript(el);
      if (el.attributes.length > 0) fromDataLists(el);
    }
    if (!notImageHolders.has(tag) && el.attributes.length > 0) {
      const holdsImages = tag === "IMG" || tag === "SOURCE";
      for (const name of lazyAttributes) {
        const value = attr(name);
        if (!value) continue;
        const inCss = cssUrls(value);
        if (inCss.length > 0) inCss.forEach((url) => add(url, base));
        else if (holdsImages || looksLikeImage(value)) add(value, base);
      }
      for (const name of lazySrcsetAttributes) add(largest(attr(name)), base);
    }
    if (!unstyled.has(tag) && styled < limits.maxStyled && view) {
      styled += 1;
      fromStyle(view.getComputedStyle(el), base);
      fromStyle(view.getComputedStyle(el, "::before"), base);
      fromStyle(view.getComputedStyle(el, "::after"), base);
    }
  };

  const sheets = [];
  const visit = (root, depth) => {
    const doc = root.ownerDocument || root;
    const view = doc.defaultView;
    for (const sheet of root.styleSheets || []) sheets.push(sheet);
    for (const sheet of root.adoptedStyleSheets || []) sheets.push(sheet);
    for (const el of root.querySelectorAll("*")) {
      if (images.length >= limits.maxImages && links.length >= limits.maxLinks) return;
      element(el, view);
      if (depth >= 8) continue;
      if (el.shadowRoot) visit(el.shadowRoot, depth + 1);
      if (el.tagName === "IFRAME" || el.tagName === "FRAME") {
        let inner = null;
        try {
          inner = el.contentDocument;
        } catch {
          // A frame of another origin refuses access to its document.
        }
        if (inner) visit(inner, depth + 1);
      }
    }
  };

  // Rules that match nothing yet (hover states, content added later) still name images of
  // the page; cross-origin sheets refuse to be read and are skipped.
  const rules = (list, base, depth) => {
    for (const rule of list) {
      if (images.length >= limits.maxImages) return;
      if (rule.style) {
        for (const property of ruleProperties) {
          for (const url of cssUrls(rule.style.getPropertyValue(property))) add(url, base);
        }
      }
      if (depth < 8) {
        if (rule.styleSheet) sheet(rule.styleSheet, depth + 1);
        let nested = null;
        try {
          nested = rule.cssRules;
        } catch {
          // An imported sheet of another origin refuses access to its rules.
        }
        if (nested) rules(nested, base, depth + 1);
      }
    }
  };
  const sheet = (styleSheet, depth) => {
    let list;
    try {
      list = styleSheet.cssRules;
    } catch {
      return;
    }
    const owner = styleSheet.ownerNode;
    rules(list, styleSheet.href || (owner ? owner.baseURI : document.baseURI), depth);
  };

  visit(document, 0);
  for (const styleSheet of sheets) sheet(styleSheet, 0);
  return {
    href: location.href,
    host: location.hostname,
    images,
    links,
    placeholders,
    named: named.filter((href) => !seen.has(href)),
  };
};
