// What duplicate removal needs from the dedupe module: given a snapshot of the image list,
// the images to keep. The extraction state owns the list, the progress record and the
// guard against a new extraction starting meanwhile.

/**
 * Resolves to the snapshot's survivors, in snapshot order (one per group of near-duplicates).
 * Calls `hash_images` with the snapshot, whose `hash-progress` events the extraction state
 * turns into its `hashProgress`. Never rejects on a back-end failure.
 */
export type KeepLargest = (snapshot: readonly string[]) => Promise<string[]>;
