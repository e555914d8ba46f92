// Fingerprints as the back end sends them (Base64 of a 64-bit difference hash) and their
// Hamming distance.

export type Fingerprint = Uint8Array;

/** Number of 1 bits of every byte value, so a distance costs one look-up per byte. */
export const BIT_COUNT: Uint8Array = (() => {
  const table = new Uint8Array(256);
  for (let v = 1; v < 256; v++) table[v] = (v & 1) + (table[v >> 1] ?? 0);
  return table;
})();

/**
 * Decodes one answer of hash_images. Null, an empty text and a text that is not Base64 give no
 * fingerprint; a missing "=" padding is accepted.
 */
export function decodeFingerprint(answer: string | null | undefined): Fingerprint | null {
  if (answer === null || answer === undefined || answer === "") return null;
  let binary: string;
  try {
    binary = atob(answer);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Bits that differ between two fingerprints of the same length. */
export function hammingDistance(a: Fingerprint, b: Fingerprint): number {
  let distance = 0;
  for (let i = 0; i < a.length; i++) distance += BIT_COUNT[(a[i] ?? 0) ^ (b[i] ?? 0)] ?? 0;
  return distance;
}
