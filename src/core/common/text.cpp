/*
 * UTF-8 handling, percent and base64 decoding, and ASCII helpers. next decodes one sequence using
 * the well-formed byte ranges and reports how many bytes it used. decode_utf8, to_valid_utf8,
 * is_valid_utf8 and trim_white_space all step through their input with it, so they agree on where
 * each sequence ends and which bytes are invalid. append_utf8 is the encoder that encode_utf8 and
 * to_valid_utf8 share.
 */
#include "common/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace gd::text {
namespace {

// One step of the decoder: the code point at the front of `bytes` and how many bytes it
// took; an invalid part reads as U+FFFD with the length of its maximal subpart, so the
// next step starts at the first byte that could begin a valid sequence.
struct Step {
  char32_t code_point;
  std::size_t length;
  // False for every replacement produced by an error, so a real U+FFFD in the input is told apart
  // from one made for bad bytes.
  bool valid;
};

// bytes must not be empty. Each caller steps only while it has bytes left.
Step next(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, true};
  // The sequence length and the range its second byte must fall in, which excludes overlong
  // forms, surrogates and code points above U+10FFFF (Unicode Standard, table 3-7).
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0Fu;
    // E0 needs a second byte from A0 up, so no three-byte form encodes below U+0800. ED stops at
    // 9F, which excludes surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07u;
    // F0 from 90 up excludes overlong four-byte forms, and F4 up to 8F caps the range at U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // 80..C1 and F5..FF never start a sequence. C0 and C1 could only begin overlong two-byte
    // forms.
    return {kReplacement, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    // A missing or out-of-range byte ends the step after i bytes. For example, E2 82 41 gives one
    // U+FFFD of length 2, and the next step reads 'A'.
    if (i >= bytes.size() || byte < low || byte > high) return {kReplacement, i, false};
    code_point = (code_point << 6) | (byte & 0x3Fu);
    // Only the second byte has the narrowed range; every later byte takes 80..BF.
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, length, true};
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each step yields one code point from at least one byte, so the output never outgrows this
  // reserve.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto step = next(bytes);
    out.push_back(step.code_point);
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto step = next(bytes);
    if (step.valid) {
      // Valid sequences are copied byte for byte rather than re-encoded.
      out.append(bytes.substr(0, step.length));
    } else {
      // Each invalid subpart becomes one three-byte U+FFFD, so the output can be longer than the
      // input.
      append_utf8(out, kReplacement);
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto step = next(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

// The branch is chosen by magnitude alone. For example, U+20AC is below 0x10000 and gives the
// three bytes E2 82 AC.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t code_point : code_points) append_utf8(out, code_point);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // begin starts past the end and end at 0, so empty or all-blank text gives an empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto step = next(text.substr(at));
    // Invalid bytes count as content, so they are never trimmed away.
    if (!step.valid || !is_white_space(step.code_point)) {
      begin = std::min(begin, at);
      // end follows the byte after the last non-blank sequence: "  ab \n" gives begin 2 and end 4,
      // so the result is "ab".
      end = at + step.length;
    }
    at += step.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  // Only text is folded, so lower_prefix must already be lower case.
  return text.size() >= lower_prefix.size() &&
         std::equal(lower_prefix.begin(), lower_prefix.end(), text.begin(),
                    [](char prefix, char c) { return prefix == ascii_lower(c); });
}

std::string percent_decode(std::string_view text) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it. Otherwise it is copied as is, so "%4"
    // at the end stays unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // The decoded byte is not checked, so "%00" yields a NUL byte.
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string data;
  data.reserve(text.size());
  for (const char c : text) {
    // Blanks anywhere are dropped before the length checks.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') data.push_back(c);
  }
  // Padding is removed only from a length that is a multiple of four. After that, a remainder of 1
  // cannot carry a byte and is refused, while 2 or 3 characters give 1 or 2 bytes.
  if (data.size() % 4 == 0 && data.ends_with("==")) {
    data.resize(data.size() - 2);
  } else if (data.size() % 4 == 0 && data.ends_with('=')) {
    data.pop_back();
  }
  if (data.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(data.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : data) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    // Any other character fails the whole decode, including an '=' that is left in the middle.
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Each time 8 bits are held, the top eight are emitted. For example, "QQ" gives 12 bits, and
      // (buffer >> 4) & 0xff yields 0x41, 'A'. The 4 leftover bits are dropped.
      out.push_back(static_cast<char>((buffer >> bits) & 0xffu));
    }
  }
  return out;
}

}  // namespace gd::text
