#include "download/naming.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/image_format.h"
#include "common/text.h"
#include "url/url.h"

namespace gd::download {
namespace {

constexpr std::string_view kPatternError = "Invalid file name pattern: ";
// Most file systems refuse longer names; a pattern whose fixed text alone is longer can
// never be saved.
constexpr std::size_t kMaxNameBytes = 255;
// A position is at most 10 decimal digits, so wider padding only adds zeros.
constexpr std::size_t kMaxPadding = 10;

std::string last_path_piece(std::string_view url_text) {
  const auto url = url::parse(url_text);
  if (!url) return "image";
  const std::string path = url->pathname();
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_unicode_alnum(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Letters and digits of any script, "-" and "." are kept; every other character, and
// every byte that is not valid UTF-8, becomes "_". A parsed URL's path is ASCII, so for
// image_file_name only ASCII letters and digits can survive.
std::string sanitise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const bool keep = c >= 0 && (c < 0x80 ? is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.'
                                          : is_unicode_alnum(c));
    if (keep)
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    else
      out.push_back('_');
  }
  return out;
}

// A name that ends in "." and the extension of a picture format keeps it.
bool has_known_extension(const std::string& name) {
  const std::string lower = text::ascii_lower(name);
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view extension = std::string_view(lower).substr(dot + 1);
  for (const ImageFormat format : kImageFormats) {
    for (const std::string_view known : image_format_extensions(format))
      if (extension == known) return true;
  }
  return false;
}

// The default name without its position prefix, e.g. "photo.JPG", "banner.jpg", "image_3.jpg".
std::string bare_name(std::string_view url, std::uint32_t position) {
  std::string name = sanitise(last_path_piece(url));
  if (name.empty() || name == "_") name = "image_" + std::to_string(position);
  if (!has_known_extension(name)) name += ".jpg";
  return name;
}

std::string padded(std::uint32_t position, std::size_t width) {
  std::string digits = std::to_string(position);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string host_of(std::string_view url_text) {
  const auto url = url::parse(url_text);
  return url && url->host ? *url->host : std::string();
}

// Device names a Windows reader refuses as a file name, whatever extension follows.
bool is_device_name(std::string_view stem) {
  const std::string lower = text::ascii_lower(std::string(stem));
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

// Where a name's extension starts: its last dot, unless the name has none or starts with it.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// stem + suffix + extension in at most kMaxNameBytes bytes, cutting the stem at a UTF-8
// character boundary when it does not fit. What follows a pattern's last dot can be long:
// then the name is cut from its end, as if it had no extension.
std::string within_length(std::string stem, std::string_view suffix, std::string_view extension) {
  if (stem.size() + suffix.size() + extension.size() <= kMaxNameBytes)
    return stem + std::string(suffix) + std::string(extension);
  if (suffix.size() + extension.size() > kMaxNameBytes / 2) {
    stem += extension;
    extension = {};
  }
  std::size_t cut = kMaxNameBytes - suffix.size() - extension.size();
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  stem.resize(cut);
  return stem + std::string(suffix) + std::string(extension);
}

// A name every file system and archive reader takes as a plain file: no leading dot (hidden),
// no device name, at most kMaxNameBytes bytes. Names already so are returned unchanged.
std::string saveable(std::string name) {
  const std::string_view first_part = std::string_view(name).substr(0, name.find('.'));
  if (name.starts_with('.') || is_device_name(first_part)) name.insert(0, "_");
  if (name.size() <= kMaxNameBytes) return name;
  const auto at = extension_start(name);
  return within_length(name.substr(0, at), "", std::string_view(name).substr(at));
}

bool has_letter_or_digit(std::string_view text) {
  for (char c : text)
    if (is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

}  // namespace

std::string image_file_name(std::string_view url, std::uint32_t position) {
  return saveable(padded(position, 4) + "_" + bare_name(url, position));
}

Result<NamePattern> NamePattern::parse(std::string_view text) {
  NamePattern pattern;
  std::size_t fixed_bytes = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto brace = text.find_first_of("{}", i);
    if (brace != i) {
      const auto literal =
          text.substr(i, brace == std::string_view::npos ? std::string_view::npos : brace - i);
      pattern.pieces_.push_back({Kind::Literal, std::string(literal)});
      fixed_bytes += literal.size();
      i += literal.size();
      continue;
    }
    if (text[i] == '}') return fail(std::string(kPatternError) + "\"}\" without an opening \"{\"");
    const auto close = text.find('}', i);
    const auto open_again = text.find('{', i + 1);
    if (close == std::string_view::npos || open_again < close)
      return fail(std::string(kPatternError) + "\"{\" without a closing \"}\"");
    const auto token = text.substr(i + 1, close - i - 1);
    Piece piece{Kind::Literal, {}};
    if (token == "name") {
      piece.kind = Kind::Name;
    } else if (token == "ext") {
      piece.kind = Kind::Ext;
      pattern.has_ext_ = true;
    } else if (token == "n") {
      piece.kind = Kind::Position;
    } else if (token.substr(0, 2) == "n:") {
      const auto zeros = token.substr(2);
      if (zeros.empty() || zeros.size() > kMaxPadding ||
          zeros.find_first_not_of('0') != std::string_view::npos)
        return fail(std::string(kPatternError) + "{" + std::string(token) +
                    "} pads with 1 to 10 zeros, as in {n:000}");
      piece.kind = Kind::Position;
      piece.width = zeros.size();
      fixed_bytes += zeros.size();
    } else if (token == "host") {
      piece.kind = Kind::Host;
    } else if (token == "date") {
      piece.kind = Kind::Date;
      fixed_bytes += 10;
    } else {
      return fail(std::string(kPatternError) + "unknown token {" + std::string(token) +
                  "}; use {name}, {ext}, {n}, {n:000}, {host} or {date}");
    }
    pattern.pieces_.push_back(std::move(piece));
    i = close + 1;
  }
  if (fixed_bytes > kMaxNameBytes)
    return fail(std::string(kPatternError) + "longer than " + std::to_string(kMaxNameBytes) + " bytes");
  return pattern;
}

std::string NamePattern::apply(std::string_view url, std::uint32_t position, std::string_view day) const {
  if (is_default()) return image_file_name(url, position);
  const std::string bare = bare_name(url, position);
  const auto dot = bare.rfind('.');  // every bare name ends in an extension
  const std::string stem = bare.substr(0, dot);
  const std::string extension = bare.substr(dot + 1);

  std::string out;
  std::string without_ext;  // what the name says besides its extension
  for (const auto& piece : pieces_) {
    std::string value;
    switch (piece.kind) {
      case Kind::Literal:
        value = piece.literal;
        break;
      case Kind::Name:
        value = stem;
        break;
      case Kind::Ext:
        out += extension;
        continue;
      case Kind::Position:
        value = padded(position, piece.width);
        break;
      case Kind::Host:
        value = host_of(url);
        break;
      case Kind::Date:
        value = std::string(day);
        break;
    }
    out += value;
    without_ext += value;
  }
  // A name made only of punctuation (an empty {host}, say) would be empty or hidden.
  if (!has_letter_or_digit(sanitise(without_ext)))
    return "image_" + std::to_string(position) + "." + extension;
  if (!has_ext_) out += "." + extension;
  return saveable(sanitise(out));
}

std::string local_day() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  {
    // std::localtime shares one buffer per process.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (const std::tm* converted = std::localtime(&now)) local = *converted;
  }
  std::array<char, 16> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%d", &local);
  return text.data();
}

std::string numbered_name(const std::string& name, unsigned number) {
  const auto at = extension_start(name);
  return within_length(name.substr(0, at), " (" + std::to_string(number) + ")",
                       std::string_view(name).substr(at));
}

std::string FileNamer::next(std::string_view url, std::uint32_t position,
                            const std::function<bool(const std::string&)>& taken) {
  const std::string first = pattern_.apply(url, position, day_);
  std::string candidate = first;
  for (unsigned number = 2;; ++number) {
    if (!used_.contains(text::ascii_lower(candidate)) && !(taken && taken(candidate))) break;
    candidate = numbered_name(first, number);
  }
  used_.insert(text::ascii_lower(candidate));
  return candidate;
}

}  // namespace gd::download
