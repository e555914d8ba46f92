/*
 * Decides whether a picture address passes the user's narrowing. The checks run in order: type by
 * extension, then the match patterns (any one must hit), then the exclude patterns (none may hit),
 * then the size bounds. Sizes count only when the probe measured the picture.
 */
#include "cli/narrowing.h"

#include "common/text.h"

namespace gd::cli {
namespace {

// The text after the last "." of the address without query and fragment, lower-cased.
std::string extension(std::string_view url) {
  // Query is cut before fragment, so "a.JPG?x=1#y" leaves "a.JPG" and gives "jpg". With no dot the
  // whole lower-cased rest is returned, which type_of maps to "other".
  url = url.substr(0, url.find('?'));
  url = url.substr(0, url.find('#'));
  const auto dot = url.rfind('.');
  return text::ascii_lower(dot == std::string_view::npos ? url : url.substr(dot + 1));
}

// "*" matches any text, including none; every other character itself. Greedy with one
// point to return to, so a pattern costs at most pattern × address steps.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    // Records the star and where the text stood, so a later mismatch can let the star swallow one
    // more character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // For "*.png" against "a.png", the first mismatch ('.' against 'a') lands here, restarting
      // the pattern after the star from text position 1, where it then matches to the end.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Width and height must both be known and non-zero, and the probe must not have failed, for the
// size bounds to apply.
bool measured(const probe::Facts* facts) { return facts && !facts->error && facts->width && facts->height; }

}  // namespace

std::string type_of(std::string_view url) {
  const auto ext = extension(url);
  if (ext == "jpg" || ext == "jpeg") return "jpg";
  if (ext == "png" || ext == "gif" || ext == "svg" || ext == "webp") return ext;
  return "other";
}

bool address_matches(std::string_view pattern, std::string_view url) {
  const auto lower_pattern = text::ascii_lower(pattern);
  const auto lower_url = text::ascii_lower(url);
  // Without a star, the pattern matches anywhere in the address. With one, it must cover the whole
  // address, so "*.png" needs an address ending in ".png".
  if (lower_pattern.find('*') == std::string::npos) return lower_url.find(lower_pattern) != std::string::npos;
  return glob_matches(lower_pattern, lower_url);
}

bool passes(const Narrowing& narrowing, std::string_view url, const probe::Facts* facts) {
  if (!narrowing.types.empty() && !narrowing.types.contains(type_of(url))) return false;
  if (!narrowing.match.empty()) {
    bool any = false;
    for (const auto& pattern : narrowing.match) any = any || address_matches(pattern, url);
    if (!any) return false;
  }
  for (const auto& pattern : narrowing.exclude)
    if (address_matches(pattern, url)) return false;
  // An unmeasured picture passes every size bound rather than being dropped.
  if (!measured(facts)) return true;
  if (narrowing.min_width && *facts->width < *narrowing.min_width) return false;
  if (narrowing.min_height && *facts->height < *narrowing.min_height) return false;
  // The byte bound applies only when the probe learned the size in bytes.
  if (narrowing.min_bytes && facts->bytes && *facts->bytes < *narrowing.min_bytes) return false;
  return true;
}

}  // namespace gd::cli
