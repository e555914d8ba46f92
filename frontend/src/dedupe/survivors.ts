// Duplicate removal's scan: fingerprints from the back end and every picture's pixel area,
// gathered together, then the largest picture of each group.
import type { KeepLargest } from "../lib/dedupe";
import type { PixelSize } from "../lib/measuredFacts";
import { keepLargestOfEachGroup } from "./group";

export interface ScanSources {
  /** hash_images: one Base64 fingerprint or null per address, in order. */
  hashImages(urls: readonly string[]): Promise<readonly (string | null)[]>;
  /** The size the back end measured, or null when it has none for the address. */
  measured(url: string): PixelSize | null;
  /** Natural width × height from loading the picture in the page; 0 when it cannot load. */
  loadArea(url: string): Promise<number>;
}

/**
 * A picture the back end has measured is not loaded again: its measured size is the natural
 * size the page would find. The loads of the others and the fingerprint request start
 * together. A failed request, or one answering with a list of another length, leaves every
 * image without a fingerprint, so grouping falls back to addresses instead of failing.
 */
export function makeKeepLargest(sources: ScanSources): KeepLargest {
  return async (snapshot) => {
    const images = [...snapshot];
    if (images.length < 2) return images;
    const noPrints = () => images.map(() => null);
    const [areas, answers] = await Promise.all([
      Promise.all(
        images.map((url) => {
          const size = sources.measured(url);
          return size ? size.width * size.height : sources.loadArea(url);
        }),
      ),
      sources
        .hashImages(images)
        .then(
          (reply) => (Array.isArray(reply) && reply.length === images.length ? reply : noPrints()),
          noPrints,
        ),
    ]);
    return keepLargestOfEachGroup(images, answers, areas);
  };
}
