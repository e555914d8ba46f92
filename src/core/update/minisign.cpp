/*
 * Checks a minisign signature with libsodium. The two parsers pull the key id, key and signatures
 * out of the base64 lines of each file. verify_minisign then requires matching key ids and
 * verifies the package, or its BLAKE2b hash for "ED" signatures. Next it verifies the global
 * signature over the signature bytes followed by the comment text, and returns that text only when
 * both checks pass.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace gd::update {
namespace {

constexpr std::size_t kKeyIdSize = 8;

struct PublicKey {
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

enum class Hashing { Legacy, Prehashed };

struct Signature {
  Hashing hashing = Hashing::Legacy;
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// sodium_init is safe to call from several threads and more than once.
bool sodium_ready() { return sodium_init() >= 0; }

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Strips one carriage return, so CRLF files parse like LF ones; a final line feed adds no
    // empty line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::optional<PublicKey> parse_public_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 2) return std::nullopt;
  const auto raw = decode_base64(lines[1]);
  // The second line must decode to exactly 42 bytes: the two-byte "Ed" tag, an 8-byte key id and a
  // 32-byte Ed25519 key.
  if (!raw || raw->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
    return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdSize);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdSize, key.key.size());
  return key;
}

std::optional<Signature> parse_signature(std::string_view file) {
  constexpr std::string_view kTrusted = "trusted comment: ";
  const auto lines = lines_of(file);
  // The third line holds the comment text after the "trusted comment: " prefix, and the fourth the
  // global signature; the first line is never read.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return std::nullopt;
  const auto raw = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature line decodes to 74 bytes (tag, 8-byte key id, 64-byte signature), and the global
  // line to 64 bytes alone.
  if (!raw || raw->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return std::nullopt;
  Signature signature;
  // "Ed" signs the message itself and "ED" its hash; any other tag is refused.
  if (raw->compare(0, 2, "Ed") == 0) {
    signature.hashing = Hashing::Legacy;
  } else if (raw->compare(0, 2, "ED") == 0) {
    signature.hashing = Hashing::Prehashed;
  } else {
    return std::nullopt;
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, kKeyIdSize);
  std::memcpy(signature.signature.data(), raw->data() + 2 + kKeyIdSize, crypto_sign_BYTES);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(signature.global_signature.data(), global->data(), crypto_sign_BYTES);
  return signature;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Every 4 characters yield at most 3 bytes, plus slack, so 44 characters get a 36-byte buffer;
  // length then holds the real count.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Whitespace is skipped, but decoding must consume the whole text, so any trailing non-base64
  // character makes it fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

Result<std::string> verify_minisign(std::string_view message, std::string_view signature_file,
                                    std::string_view public_key_file) {
  if (!sodium_ready()) return fail("libsodium cannot be initialised");
  const auto key = parse_public_key(public_key_file);
  if (!key) return fail("the public key is not a minisign public key");
  const auto signature = parse_signature(signature_file);
  if (!signature) return fail("the signature is not a minisign signature");
  // Comparing key ids first gives a distinct error for a file signed with another key, before any
  // cryptographic check.
  if (signature->key_id != key->key_id) return fail("the signature was made by another key");

  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  const unsigned char* signed_bytes = bytes_of(message);
  std::size_t signed_size = message.size();
  if (signature->hashing == Hashing::Prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes_of(message), message.size(), nullptr, 0);
    signed_bytes = hash.data();
    signed_size = hash.size();
  }
  if (crypto_sign_verify_detached(signature->signature.data(), signed_bytes, signed_size, key->key.data()) !=
      0)
    return fail("the signature does not match the package");

  // The global signature covers the 64 signature bytes followed by the comment text, binding that
  // text to this signature.
  std::string global_message(reinterpret_cast<const char*>(signature->signature.data()), crypto_sign_BYTES);
  global_message += signature->trusted_comment;
  if (crypto_sign_verify_detached(signature->global_signature.data(), bytes_of(global_message),
                                  global_message.size(), key->key.data()) != 0)
    return fail("the trusted comment does not match its signature");
  return std::move(signature->trusted_comment);
}

}  // namespace gd::update
