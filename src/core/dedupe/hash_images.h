// The hash_images command's work: downloads a list of image addresses and fingerprints each
// picture, so that the page can tell near-duplicates apart.
#pragma once

#include <asio/thread_pool.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/result.h"

namespace gd::dedupe {

// One element per address, in input order: its fingerprint, or nullopt for a data: address,
// a failed or timed-out fetch, a status from 400 to 599, a body over 25 MiB, or a picture
// that does not decode. Repeated addresses are fetched again. At most six addresses are in
// progress at once; decoding runs on `blocking`. After each address, `emit` gets
// "hash-progress" {done, total} on the calling thread, so `done` counts 1, 2, … in order.
// Blocks the calling task until every address has finished. Fails only when the HTTP
// client cannot be created.
Result<std::vector<std::optional<std::string>>> hash_images(const std::vector<std::string>& urls,
                                                            asio::thread_pool& blocking,
                                                            const EmitEvent& emit);

}  // namespace gd::dedupe
