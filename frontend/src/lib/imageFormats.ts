// The picture formats the back end tells from leading bytes, with the file-name extensions
// that name each. Every view that maps an extension to a format reads this table; the
// contract test holds it to the back end's own list, extension by extension.
import type { ImageFormat } from "./commands";

/** Lower case, without the dot. */
export const FORMAT_EXTENSIONS: Record<ImageFormat, readonly string[]> = {
  jpeg: ["jpg", "jpeg"],
  png: ["png"],
  gif: ["gif"],
  webp: ["webp"],
  bmp: ["bmp"],
  svg: ["svg"],
  avif: ["avif"],
  ico: ["ico"],
};

const BY_EXTENSION = new Map<string, ImageFormat>(
  Object.entries(FORMAT_EXTENSIONS).flatMap(([format, extensions]) =>
    extensions.map((extension): [string, ImageFormat] => [extension, format as ImageFormat]),
  ),
);

/** The format an extension names, in any case; undefined for any other text. */
export function formatOfExtension(extension: string): ImageFormat | undefined {
  return BY_EXTENSION.get(extension.toLowerCase());
}
