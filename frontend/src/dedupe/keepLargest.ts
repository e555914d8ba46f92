// Duplicate removal wired to the back end's fingerprints, the measured facts and the page's
// image loading.
import { invoke } from "../lib/bridge";
import type { KeepLargest } from "../lib/dedupe";
import { measuredSize, type FactsStore } from "../lib/measuredFacts";
import { loadNaturalArea } from "./naturalArea";
import { makeKeepLargest } from "./survivors";

export function keepLargestWith(facts: FactsStore): KeepLargest {
  return makeKeepLargest({
    hashImages: (urls) => invoke("hash_images", { urls }),
    measured: (url) => measuredSize(facts.get(url)),
    loadArea: (url) => loadNaturalArea(url),
  });
}
