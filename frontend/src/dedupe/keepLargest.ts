// Duplicate removal wired to the back end's fingerprints and the page's image loading.
import { invoke } from "../lib/bridge";
import type { KeepLargest } from "../lib/dedupe";
import { loadNaturalArea } from "./naturalArea";
import { makeKeepLargest } from "./survivors";

export const keepLargest: KeepLargest = makeKeepLargest({
  hashImages: (urls) => invoke("hash_images", { urls }),
  probeArea: (url) => loadNaturalArea(url),
});
