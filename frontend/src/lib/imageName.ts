// The texts every view derives from an image address: its file name, its extension (for the
// type filter and sorting) and the badge that names its type on cards and rows.

/** The text after the last "/" up to the first "?" after it; the whole URL when that is empty. */
export function fileName(url: string): string {
  const tail = url.slice(url.lastIndexOf("/") + 1);
  const query = tail.indexOf("?");
  const name = query === -1 ? tail : tail.slice(0, query);
  return name === "" ? url : name;
}

/**
 * Lower-cased text after the last "." of the URL without query and fragment; a path without a
 * dot thus yields a piece of the host and path, which the type filter counts as "other".
 */
export function extension(url: string): string {
  let rest = url;
  const query = rest.indexOf("?");
  if (query !== -1) rest = rest.slice(0, query);
  const hash = rest.indexOf("#");
  if (hash !== -1) rest = rest.slice(0, hash);
  return rest.slice(rest.lastIndexOf(".") + 1).toLowerCase();
}

export interface Badge {
  text: string;
  fill: string;
  ink: string;
}

const COLOURS: Record<string, [fill: string, ink: string]> = {
  JPG: ["#C89B3C", "#000000"],
  JPEG: ["#C89B3C", "#000000"],
  PNG: ["#3A6EA5", "#FFFFFF"],
  GIF: ["#B94A8A", "#FFFFFF"],
  WEBP: ["#2F7A5E", "#FFFFFF"],
  SVG: ["#6B4FA6", "#FFFFFF"],
  AVIF: ["#0F766E", "#FFFFFF"],
  BMP: ["#A8432E", "#FFFFFF"],
  ICO: ["#4B5563", "#FFFFFF"],
};

/**
 * The type badge of a grid card and a list row alike: the file name's text after its last "."
 * (the whole name when it has none), upper-cased and cut to four characters; "IMG" when empty.
 * Taken from the file name, so an address without a dot in its path shows a short piece of its
 * last segment, never its host.
 */
export function badge(url: string): Badge {
  const name = fileName(url);
  const text =
    name
      .slice(name.lastIndexOf(".") + 1)
      .toUpperCase()
      .slice(0, 4) || "IMG";
  const [fill, ink] = COLOURS[text] ?? ["#000000", "#FFFFFF"];
  return { text, fill, ink };
}
