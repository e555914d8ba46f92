// Verification of minisign signatures (Ed25519 through libsodium): legacy "Ed" signatures
// over the message and prehashed "ED" ones over its BLAKE2b-512 hash, with the global
// signature over the trusted comment checked as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace gd::update {

// Decodes a Base64 text (the original alphabet with padding, line breaks allowed); none when
// it is not one.
std::optional<std::string> decode_base64(std::string_view text);

// Checks signature_file (the text of a .minisig file) over message against public_key_file
// (the text of a minisign public-key file) and returns the trusted comment, which holds only
// once both signatures are checked. The failure text says what did not hold.
Result<std::string> verify_minisign(std::string_view message, std::string_view signature_file,
                                    std::string_view public_key_file);

}  // namespace gd::update
