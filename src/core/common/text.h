// Text handling shared by the back end and the sidecar: UTF-8 decoding that never fails
// (each maximal invalid subpart becomes U+FFFD: Unicode Standard section 3.9, "U+FFFD
// Substitution of Maximal Subparts", as the Encoding Standard's decoder does),
// validation, the Unicode White_Space set, ASCII case folding, percent-decoding and Base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gd::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code points of `bytes`, invalid parts replaced.
std::u32string decode_utf8(std::string_view bytes);
// `bytes` as valid UTF-8: valid sequences kept byte for byte, invalid parts replaced.
std::string to_valid_utf8(std::string_view bytes);
// No overlong forms, no surrogates, nothing above U+10FFFF, nothing truncated.
bool is_valid_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);
// `text` without White_Space characters at either end; invalid parts are never trimmed.
std::string_view trim_white_space(std::string_view text);

// Only A-Z change: the result does not depend on the locale.
constexpr char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
std::string ascii_lower(std::string_view text);
// Whether `text` begins with `lower_prefix` (given in lower case), A-Z matching a-z.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix);

// Each "%" followed by two hexadecimal digits becomes that byte; every other byte, a lone
// "%" included, stays as it is.
std::string percent_decode(std::string_view text);

// The bytes of a Base64 text (RFC 4648, section 4) by the HTML Standard's forgiving-base64
// decode (2.3.6): ASCII whitespace is ignored and the padding may be left off. Nullopt for any
// other character, misplaced padding, or a length that no Base64 text has.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace gd::text
