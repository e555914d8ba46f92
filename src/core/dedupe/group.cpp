/*
 * Groups picture addresses that show the same picture and keeps one per group.
 * normalise_image_address strips what only picks a size or an encoding: resize query parameters,
 * size endings of the file name, and size or transform folders. group_positions compares
 * fingerprints where both pictures have one and normalised addresses otherwise, and keep_largest
 * takes the largest member of each group.
 */
#include "dedupe/group.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <map>

#include "common/text.h"
#include "dedupe/fingerprint.h"
#include "url/url.h"

namespace gd::dedupe {
namespace {

// Query parameters that only choose a size or an encoding of the same picture.
constexpr std::array<std::string_view, 12> kResizeParameters = {
    "w", "h", "width", "height", "size", "s", "quality", "q", "fit", "crop", "resize", "dpr"};

// Words that mark a size variant when they end the file name's stem after "-" or "_".
constexpr std::array<std::string_view, 18> kSizeWords = {
    "thumb", "thumbnail", "small", "sm",       "medium", "md",   "large", "lg",     "xl",
    "xxl",   "full",      "orig",  "original", "scaled", "tiny", "mini",  "preview"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_dash(char c) { return c == '-' || c == '_'; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// application/x-www-form-urlencoded parsing and serialising (URL Standard §5.1, §5.2).
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Plus becomes space before percent-decoding, so an encoded "%2B" stays a literal plus; the
// decoded bytes then go through text::to_valid_utf8.
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return text::to_valid_utf8(text::percent_decode(spaced));
}

Pairs form_parse(std::string_view query) {
  Pairs pairs;
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    // Empty pieces from "&&" or a trailing "&" are skipped. A piece without "=" gets an empty
    // value.
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    pairs.emplace_back(form_decode(piece.substr(0, equals)), equals == std::string_view::npos
                                                                 ? std::string()
                                                                 : form_decode(piece.substr(equals + 1)));
  }
  return pairs;
}

void form_encode(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits and "*-._" stay as they are, and every other byte becomes upper-case %XX, so
    // kept parameters may come back spelled differently: "a=%7e" comes back as "a=%7E".
    if (c == ' ') {
      out.push_back('+');
    } else if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
}

std::string form_serialise(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    form_encode(out, name);
    out.push_back('=');
    form_encode(out, value);
  }
  return out;
}

// Where the extension of a path starts: the last "." when only ASCII letters and digits
// follow it (at least one); npos otherwise.
std::size_t extension_dot(const std::string& path) {
  const auto dot = path.rfind('.');
  // A trailing dot, or a dot followed by any byte other than a letter or digit, means there is no
  // extension. "a.b/c" and "photo." give npos, while "a.tar.gz" gives the dot before "gz".
  if (dot == std::string::npos || dot + 1 == path.size()) return std::string::npos;
  for (auto i = dot + 1; i < path.size(); ++i)
    if (!is_alnum(path[i]) || static_cast<unsigned char>(path[i]) >= 0x80) return std::string::npos;
  return dot;
}

// The start of a run of digits ending at `end`, or `end` when no digit precedes it.
std::size_t digits_before(const std::string& text, std::size_t end) {
  auto start = end;
  while (start > 0 && is_digit(text[start - 1])) --start;
  return start;
}

// Removes "-300x200" (either dash, "x" in either case) right before the extension.
void drop_size_suffix(std::string& path) {
  const auto dot = extension_dot(path);
  if (dot == std::string::npos) return;
  const auto height = digits_before(path, dot);
  // Trace for "/p-300x200.jpg": the dot is at 10, "200" starts at 7, position 6 holds "x", "300"
  // starts at 3 and position 2 holds "-", so 8 bytes from 2 are erased, leaving "/p.jpg".
  if (height == dot || height == 0 || (path[height - 1] != 'x' && path[height - 1] != 'X')) return;
  const auto width = digits_before(path, height - 1);
  if (width == height - 1 || width == 0 || !is_dash(path[width - 1])) return;
  path.erase(width - 1, dot - (width - 1));
}

// Removes "-thumb", "_large" and the like (any case) right before the extension.
void drop_size_word(std::string& path) {
  const auto dot = extension_dot(path);
  if (dot == std::string::npos) return;
  // The first listed word that fits is removed and the scan stops, so only one word goes:
  // "a-small-thumb.png" becomes "a-small.png". Words are compared lower-cased.
  for (const auto word : kSizeWords) {
    if (dot < word.size() + 1) continue;
    const auto start = dot - word.size();
    if (!is_dash(path[start - 1]) ||
        text::ascii_lower(std::string_view(path).substr(start, word.size())) != word)
      continue;
    path.erase(start - 1, word.size() + 1);
    return;
  }
}

// Removes "-1024" (two to four digits) right before the extension.
void drop_width_suffix(std::string& path) {
  const auto dot = extension_dot(path);
  if (dot == std::string::npos) return;
  const auto start = digits_before(path, dot);
  const auto count = dot - start;
  // Example: "hero-1024.jpg" loses "-1024", but "hero-5.jpg" and "hero-12345.jpg" keep their
  // digits.
  if (count < 2 || count > 4 || start == 0 || !is_dash(path[start - 1])) return;
  path.erase(start - 1, count + 1);
}

// Replaces every folder the matcher accepts ("/<segment>/" as a whole) by "/", scanning
// left to right without overlaps.
template <class Accepts>
void drop_folders(std::string& path, Accepts accepts) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      const auto close = path.find('/', i + 1);
      // The last segment has no closing "/", so it is never dropped. After a drop, scanning
      // resumes just past the closing "/".
      if (close != std::string::npos && accepts(std::string_view(path).substr(i + 1, close - i - 1))) {
        out.push_back('/');
        i = close + 1;
        continue;
      }
    }
    out.push_back(path[i++]);
  }
  path = std::move(out);
}

// "300x200": digits, a lower-case "x", digits.
bool is_size_folder(std::string_view segment) {
  // Only the first "x" splits the segment, so "1x2x3" fails, and an upper-case "X" is not
  // accepted.
  const auto x = segment.find('x');
  if (x == 0 || x == std::string_view::npos || x + 1 == segment.size()) return false;
  return std::all_of(segment.begin(), segment.begin() + static_cast<std::ptrdiff_t>(x), is_digit) &&
         std::all_of(segment.begin() + static_cast<std::ptrdiff_t>(x) + 1, segment.end(), is_digit);
}

// "w_640,c_fill" or "h_20": "w_" or "h_" and a digit, then anything.
bool is_transform_folder(std::string_view segment) {
  return segment.size() >= 3 && (segment[0] == 'w' || segment[0] == 'h') && segment[1] == '_' &&
         is_digit(segment[2]);
}

std::string origin(const url::Url& parsed) {
  // Non-special schemes, file addresses and addresses without a host all give "null". Any user
  // name or password never reaches the result.
  if (!parsed.is_special() || parsed.scheme == "file" || !parsed.host) return "null";
  std::string text = parsed.scheme + "://" + *parsed.host;
  if (parsed.port) text += ":" + std::to_string(*parsed.port);
  return text;
}

}  // namespace

std::string normalise_image_address(std::string_view address) {
  const auto parsed = url::parse(address);
  // An address that does not parse is returned unchanged, so it only matches an identical text.
  if (!parsed) return std::string(address);
  Pairs params = parsed->query ? form_parse(*parsed->query) : Pairs{};
  // Names are matched after decoding and with case: "w=300" is removed but "W=300" stays. The
  // remaining pairs keep their order.
  std::erase_if(params, [](const auto& pair) {
    return std::find(kResizeParameters.begin(), kResizeParameters.end(), pair.first) !=
           kResizeParameters.end();
  });
  const std::string query = form_serialise(params);
  std::string path = parsed->pathname();
  // The three file-name edits run in this order, each at most once. "/a/photo-large-300x200.jpg"
  // loses "-300x200", then "-large", giving "/a/photo.jpg".
  drop_size_suffix(path);
  drop_size_word(path);
  drop_width_suffix(path);
  // Size folders go before transform folders: "/img/300x200/w_640,c_fill/a.png" becomes
  // "/img/w_640,c_fill/a.png" and then "/img/a.png".
  drop_folders(path, is_size_folder);
  drop_folders(path, is_transform_folder);
  // The fragment is not carried over, and "?" is added only when some parameter is left.
  return origin(*parsed) + path + (query.empty() ? "" : "?" + query);
}

std::vector<std::vector<std::size_t>> group_positions(
    const std::vector<std::string>& addresses, const std::vector<std::optional<std::string>>& fingerprints) {
  // Positions past the end of fingerprints, empty entries and texts that do not parse all count as
  // having no fingerprint.
  std::vector<std::optional<std::uint64_t>> prints;
  prints.reserve(addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i)
    prints.push_back(i < fingerprints.size() && fingerprints[i] ? fingerprint_bits(*fingerprints[i])
                                                                : std::nullopt);
  std::map<std::size_t, std::string> normalised;
  // Normalised addresses are computed lazily and cached by position, because they are only needed
  // where a fingerprint is missing.
  const auto normalised_at = [&](std::size_t position) -> const std::string& {
    auto found = normalised.find(position);
    if (found == normalised.end())
      found = normalised.emplace(position, normalise_image_address(addresses[position])).first;
    return found->second;
  };

  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t candidate = 0; candidate < addresses.size(); ++candidate) {
    const auto& print = prints[candidate];
    // Grouping is greedy: a candidate joins the first group whose first member matches it,
    // compared with that member alone. Groups keep first-seen order and list positions in
    // ascending order.
    auto home = std::find_if(groups.begin(), groups.end(), [&](const std::vector<std::size_t>& group) {
      const auto& other = prints[group.front()];
      // When both have fingerprints the address is ignored. Prints 6 bits apart stay separate even
      // at one normalised address, and prints 5 bits apart join even at different addresses.
      if (print && other) return std::popcount(*print ^ *other) <= kSamePictureMaxBits;
      return normalised_at(candidate) == normalised_at(group.front());
    });
    if (home == groups.end()) {
      groups.push_back({candidate});
    } else {
      home->push_back(candidate);
    }
  }
  return groups;
}

std::vector<std::size_t> keep_largest(const std::vector<std::string>& addresses,
                                      const std::vector<std::optional<std::string>>& fingerprints,
                                      const std::vector<std::uint64_t>& areas) {
  const auto area = [&](std::size_t position) { return position < areas.size() ? areas[position] : 0; };
  std::vector<std::size_t> kept;
  for (const auto& group : group_positions(addresses, fingerprints)) {
    std::size_t best = group.front();
    // The strict comparison keeps the earliest member on a tie, since each group lists its
    // positions in ascending order. A missing area counts as 0.
    for (const auto member : group)
      if (area(member) > area(best)) best = member;
    kept.push_back(best);
  }
  // Groups are ordered by their first member, not by the kept one, so the result is sorted back
  // into position order.
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace gd::dedupe
