// Duplicate removal's scan: fingerprints from the back end and natural sizes from the page,
// gathered together, then the largest picture of each group.
import type { KeepLargest } from "../lib/dedupe";
import { keepLargestOfEachGroup } from "./group";

export interface ScanSources {
  /** hash_images: one Base64 fingerprint or null per address, in order. */
  hashImages(urls: readonly string[]): Promise<readonly (string | null)[]>;
  probeArea(url: string): Promise<number>;
}

/**
 * Every probe and the fingerprint request start together. A failed request, or one answering
 * with a list of another length, leaves every image without a fingerprint, so grouping falls
 * back to addresses instead of failing.
 */
export function makeKeepLargest(sources: ScanSources): KeepLargest {
  return async (snapshot) => {
    const images = [...snapshot];
    if (images.length < 2) return images;
    const noPrints = () => images.map(() => null);
    const [areas, answers] = await Promise.all([
      Promise.all(images.map((url) => sources.probeArea(url))),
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
