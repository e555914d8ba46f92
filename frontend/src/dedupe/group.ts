// Groups near-duplicate images and keeps the largest picture of each group.

import { decodeFingerprint, hammingDistance, type Fingerprint } from "./fingerprint";
import { normaliseImageAddress } from "./normalise";

/** Fingerprints at most this many bits apart show the same picture. */
export const SAME_PICTURE_MAX_BITS = 5;

/**
 * Groups of positions in creation order; the first position of a group is its representative,
 * and a candidate is compared with representatives only, so grouping is not transitive.
 */
export function groupPositions(
  addresses: readonly string[],
  fingerprints: readonly (Fingerprint | null)[],
): number[][] {
  const normalised = new Map<number, string>();
  const normalisedAt = (position: number): string => {
    let text = normalised.get(position);
    if (text === undefined) {
      text = normaliseImageAddress(addresses[position] ?? "");
      normalised.set(position, text);
    }
    return text;
  };

  const groups: number[][] = [];
  for (let candidate = 0; candidate < addresses.length; candidate++) {
    const candidatePrint = fingerprints[candidate] ?? null;
    const home = groups.find((group) => {
      const representative = group[0] ?? 0;
      const representativePrint = fingerprints[representative] ?? null;
      if (
        candidatePrint !== null &&
        representativePrint !== null &&
        candidatePrint.length === representativePrint.length
      ) {
        return hammingDistance(candidatePrint, representativePrint) <= SAME_PICTURE_MAX_BITS;
      }
      return normalisedAt(candidate) === normalisedAt(representative);
    });
    if (home === undefined) groups.push([candidate]);
    else home.push(candidate);
  }
  return groups;
}

/** The member with the largest area; a tie keeps the earliest member. */
export function survivorOf(group: readonly number[], areas: readonly number[]): number {
  let best = group[0] ?? 0;
  let bestArea = areas[best] ?? 0;
  for (const member of group.slice(1)) {
    const area = areas[member] ?? 0;
    if (area > bestArea) {
      best = member;
      bestArea = area;
    }
  }
  return best;
}

/**
 * The images that survive duplicate removal, in their original order.
 * `hashAnswers` and `areas` are indexed like `images`.
 */
export function keepLargestOfEachGroup(
  images: readonly string[],
  hashAnswers: readonly (string | null)[],
  areas: readonly number[],
): string[] {
  const fingerprints = images.map((_, i) => decodeFingerprint(hashAnswers[i]));
  const kept = new Set(groupPositions(images, fingerprints).map((g) => survivorOf(g, areas)));
  return images.filter((_, i) => kept.has(i));
}
