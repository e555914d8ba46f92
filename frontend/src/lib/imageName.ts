// The texts every view derives from an image address: its file name, its extension (for the
// type filter and sorting) and the badge that names its type on cards and rows.
import type { ImageFormat } from "./commands";
import { formatOfExtension } from "./imageFormats";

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

const COLOURS: Record<ImageFormat, [fill: string, ink: string]> = {
  jpeg: ["#C89B3C", "#000000"],
  png: ["#3A6EA5", "#FFFFFF"],
  gif: ["#B94A8A", "#FFFFFF"],
  webp: ["#2F7A5E", "#FFFFFF"],
  svg: ["#6B4FA6", "#FFFFFF"],
  avif: ["#0F766E", "#FFFFFF"],
  bmp: ["#A8432E", "#FFFFFF"],
  ico: ["#4B5563", "#FFFFFF"],
};
const OTHER: [fill: string, ink: string] = ["#000000", "#FFFFFF"];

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
  const format = formatOfExtension(text);
  const [fill, ink] = format ? COLOURS[format] : OTHER;
  return { text, fill, ink };
}
