/*
 * Turns one web address into a short, ordered list of addresses where a larger copy of the picture
 * may live, without fetching anything. UserRules::parse first turns text lines into compiled RE2
 * rules. candidates() then matches each user rule once against the parsed address's href and
 * splices each replacement over the match. After that, unless switched off, it runs the built-in
 * rewrite functions of kBuiltIn in table order on the parsed Url's path segments and query. Every
 * result passes through one add step that drops the address itself and repeats, and stops at
 * kMaxCandidates, so earlier rules win the few slots.
 */
#include "originals/candidates.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "url/url.h"

namespace gd::originals {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}
bool equals_ci(std::string_view text, std::string_view lower) {
  // Equal lengths turn the case-insensitive prefix test into a whole-string comparison, so "width"
  // does not match "w".
  return text.size() == lower.size() && text::starts_with_ascii_ci(text, lower);
}

// The file name of a path split at its extension's dot: "photo-300x200" and ".jpg". A name
// without a dot, or only a leading one, has no extension.
struct FileName {
  std::string_view stem;
  std::string_view extension;
};

// The last dot splits the name, so "a.b.jpg" gives stem "a.b" and extension ".jpg", while
// ".htaccess" keeps the whole name as stem. A path with no segments, or one ending in '/', has no
// file name.
std::optional<FileName> file_name(const url::Url& address) {
  if (address.path.empty() || address.path.back().empty()) return std::nullopt;
  const std::string_view name = address.path.back();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return FileName{name, {}};
  return FileName{name.substr(0, dot), name.substr(dot)};
}

// Dereferences file_name without a check, so callers must already have seen it succeed; each
// built-in caller does. The extension is kept, so stem "photo" on "photo-300x200.jpg" gives
// "photo.jpg".
url::Url with_stem(const url::Url& address, std::string_view stem) {
  url::Url out = address;
  out.path.back() = std::string(stem) + std::string(file_name(address)->extension);
  return out;
}

// The stem without a trailing "-WxH" or "-scaled", or nullopt.
std::optional<std::string_view> without_dash_size(std::string_view stem) {
  // Example: "photo-300x200" has its dash at 5, so size is "300x200", split at 'x' into "300" and
  // "200", both digits, giving "photo". "photo-300x" fails because all_digits rejects an empty
  // side. A dash at 0 is refused so the stem never becomes empty.
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view size = stem.substr(dash + 1);
  const std::size_t x = size.find('x');
  if (x == std::string_view::npos || !all_digits(size.substr(0, x)) || !all_digits(size.substr(x + 1)))
    return std::nullopt;
  return stem.substr(0, dash);
}

// "_300x200", "_300x", "_x200", each optionally followed by a density such as "@2x".
std::optional<std::string_view> without_underscore_size(std::string_view stem) {
  // A density is dropped only when it is digits followed by 'x', such as "@2x". Anything else
  // after '@' stays part of the stem and then usually fails the size test.
  if (const std::size_t at = stem.rfind('@'); at != std::string_view::npos) {
    const std::string_view density = stem.substr(at + 1);
    if (density.size() >= 2 && density.back() == 'x' && all_digits(density.substr(0, density.size() - 1)))
      stem = stem.substr(0, at);
  }
  const std::size_t underscore = stem.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  const std::string_view size = stem.substr(underscore + 1);
  const std::size_t x = size.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::string_view width = size.substr(0, x);
  const std::string_view height = size.substr(x + 1);
  // Either side may be empty but not both: "_300x" and "_x200" pass, "_x" alone does not. Example:
  // "shirt_300x200@2x" loses "@2x", then "_300x200", leaving "shirt".
  if ((width.empty() || all_digits(width)) && (height.empty() || all_digits(height)) &&
      (!width.empty() || !height.empty()))
    return stem.substr(0, underscore);
  return std::nullopt;
}

// Always returns at least one part. Empty text gives one empty part, and "a&&b" gives "a", "",
// "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A pair without '=' is all key.
std::string_view query_key(std::string_view pair) { return pair.substr(0, pair.find('=')); }

// No pairs gives nullopt, so the rewritten Url has no query at all rather than an empty one.
std::optional<std::string> join_query(const std::vector<std::string_view>& pairs) {
  if (pairs.empty()) return std::nullopt;
  std::string out;
  for (const auto pair : pairs) {
    if (!out.empty()) out += '&';
    out += pair;
  }
  return out;
}

using Rewrites = std::vector<url::Url>;

// photo-300x200.jpg → photo.jpg
Rewrites size_suffix(const url::Url& address) {
  const auto name = file_name(address);
  if (!name) return {};
  const auto stem = without_dash_size(name->stem);
  if (!stem) return {};
  return {with_stem(address, *stem)};
}

// photo-scaled.jpg → photo.jpg
Rewrites scaled_suffix(const url::Url& address) {
  constexpr std::string_view kScaled = "-scaled";
  const auto name = file_name(address);
  // The stem must be longer than "-scaled", so a file named just "-scaled.jpg" is left alone.
  if (!name || name->stem.size() <= kScaled.size() || !name->stem.ends_with(kScaled)) return {};
  return {with_stem(address, name->stem.substr(0, name->stem.size() - kScaled.size()))};
}

// photo.jpg?w=640&h=480&q=80&v=3 → photo.jpg?v=3   (q and quality go only with a size key)
Rewrites size_query(const url::Url& address) {
  constexpr std::array<std::string_view, 9> kSize = {"w",      "width", "h",    "height", "size",
                                                     "resize", "fit",   "crop", "dpr"};
  if (!address.query) return {};
  const auto pairs = split(*address.query, '&');
  const auto is_size = [&](std::string_view pair) {
    return std::any_of(kSize.begin(), kSize.end(), [&](auto key) { return equals_ci(query_key(pair), key); });
  };
  // Nothing is rewritten unless a size key is present; only then are q and quality dropped as
  // well. Example: "w=640&h=480&q=80&v=3" keeps only "v=3". When every pair goes, the query is
  // removed.
  if (std::none_of(pairs.begin(), pairs.end(), is_size)) return {};
  std::vector<std::string_view> kept;
  for (const auto pair : pairs) {
    const auto key = query_key(pair);
    if (!is_size(pair) && !equals_ci(key, "q") && !equals_ci(key, "quality")) kept.push_back(pair);
  }
  url::Url out = address;
  out.query = join_query(kept);
  return {out};
}

// shirt_300x200.jpg, shirt_300x.jpg, shirt_x200.jpg, shirt_300x200@2x.jpg → shirt.jpg
Rewrites underscore_size(const url::Url& address) {
  const auto name = file_name(address);
  if (!name) return {};
  const auto stem = without_underscore_size(name->stem);
  if (!stem) return {};
  return {with_stem(address, *stem)};
}

// shirt_thumb.jpg, shirt_small.jpg, shirt_medium.jpg, shirt_compact.jpg, shirt_grande.jpg,
// shirt_large.jpg → shirt.jpg
Rewrites named_size(const url::Url& address) {
  constexpr std::array<std::string_view, 6> kNames = {"thumb",   "small",  "medium",
                                                      "compact", "grande", "large"};
  const auto name = file_name(address);
  if (!name) return {};
  // Only the part after the last underscore counts, compared case-insensitively, so "shirt_Large"
  // becomes "shirt" but "shirt_large_2" is left alone.
  const std::size_t underscore = name->stem.rfind('_');
  if (underscore == std::string_view::npos || underscore == 0) return {};
  const std::string_view size = name->stem.substr(underscore + 1);
  if (std::none_of(kNames.begin(), kNames.end(), [&](auto named) { return equals_ci(size, named); }))
    return {};
  return {with_stem(address, name->stem.substr(0, underscore))};
}

// /image/upload/w_300,h_200,c_fill/v1712/cat.jpg → /image/upload/v1712/cat.jpg; chained
// transformations (/upload/w_300/e_grayscale/v1/cat.jpg) all go.
Rewrites upload_transform(const url::Url& address) {
  // A transformation pair is one to four lower-case letters, an underscore and a non-empty value,
  // such as "w_300" or "c_fill". "v1712" has no underscore, so the scan stops there.
  const auto is_pair = [](std::string_view pair) {
    const std::size_t underscore = pair.find('_');
    if (underscore == std::string_view::npos || underscore == 0 || underscore > 4 ||
        underscore + 1 == pair.size())
      return false;
    return std::all_of(pair.begin(), pair.begin() + static_cast<std::ptrdiff_t>(underscore),
                       [](char c) { return c >= 'a' && c <= 'z'; });
  };
  const auto is_transformation = [&](std::string_view segment) {
    const auto pairs = split(segment, ',');
    return std::all_of(pairs.begin(), pairs.end(), is_pair);
  };
  const auto& path = address.path;
  // Only the first "upload" segment that has at least two segments after it is used. If nothing
  // follows it that looks like a transformation, the function gives up without looking further.
  // The end + 1 bound keeps the last segment, the file name, from being removed. Example:
  // image/upload/w_300,h_200,c_fill/v1712/cat.jpg finds "upload" at 1 and stops end at 3 on
  // "v1712". Erasing segment 2 gives image/upload/v1712/cat.jpg.
  for (std::size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] != "upload") continue;
    std::size_t end = i + 1;
    while (end + 1 < path.size() && is_transformation(path[end])) ++end;
    if (end == i + 1) return {};
    url::Url out = address;
    out.path.erase(out.path.begin() + static_cast<std::ptrdiff_t>(i + 1),
                   out.path.begin() + static_cast<std::ptrdiff_t>(end));
    return {out};
  }
  return {};
}

// media/Fx1.jpg?format=jpg&name=small → …&name=orig, then …&name=large
Rewrites name_parameter(const url::Url& address) {
  if (!address.query) return {};
  auto pairs = split(*address.query, '&');
  // The match is exact and case-sensitive, and only the first such pair is replaced.
  const auto named = std::find_if(pairs.begin(), pairs.end(), [](std::string_view pair) {
    return pair == "name=small" || pair == "name=medium" || pair == "name=thumb";
  });
  if (named == pairs.end()) return {};
  Rewrites out;
  // Overwrites the same element of pairs each time round, so the two results differ only in that
  // pair, orig first and then large.
  for (const std::string_view size : {"name=orig", "name=large"}) {
    *named = size;
    url::Url rewritten = address;
    rewritten.query = join_query(pairs);
    out.push_back(std::move(rewritten));
  }
  return out;
}

// /gallery/thumbs/cat.jpg → /gallery/cat.jpg, /gallery/original/cat.jpg,
// /gallery/full/cat.jpg, /gallery/large/cat.jpg (the folder nearest the file counts)
Rewrites size_folder(const url::Url& address) {
  constexpr std::array<std::string_view, 6> kFolders = {"thumbs", "thumb",  "thumbnails",
                                                        "small",  "medium", "resized"};
  const auto& path = address.path;
  if (path.size() < 2 || path.back().empty()) return {};
  // Walks from the segment just before the file name towards the root, so the folder nearest the
  // file is found first and only that one is rewritten. Four results come out: the folder removed,
  // then replaced by original, full and large.
  for (std::size_t i = path.size() - 1; i-- > 0;) {
    if (std::none_of(kFolders.begin(), kFolders.end(),
                     [&](auto folder) { return equals_ci(path[i], folder); }))
      continue;
    Rewrites out;
    url::Url removed = address;
    removed.path.erase(removed.path.begin() + static_cast<std::ptrdiff_t>(i));
    out.push_back(std::move(removed));
    for (const char* folder : {"original", "full", "large"}) {
      url::Url replaced = address;
      replaced.path[i] = folder;
      out.push_back(std::move(replaced));
    }
    return out;
  }
  return {};
}

struct BuiltInRule {
  const char* name;
  Rewrites (*rewrite)(const url::Url&);
};

// In the order their candidates are tried. The folder rule comes last because it alone
// can fill an address's candidates.
constexpr std::array<BuiltInRule, 8> kBuiltIn = {{
    {"size suffix", size_suffix},
    {"scaled suffix", scaled_suffix},
    {"size query", size_query},
    {"underscore size", underscore_size},
    {"named size", named_size},
    {"upload transformation", upload_transform},
    {"name parameter", name_parameter},
    {"size folder", size_folder},
}};

// Needs an http or https scheme and a non-empty host.
bool is_web(const url::Url& address) {
  return (address.scheme == "http" || address.scheme == "https") && address.host && !address.host->empty();
}

}  // namespace

// line is what the skipped callback reports; find becomes the candidate's rule label after "user:
// ".
struct UserRules::Rule {
  std::string line;
  std::string find;
  std::unique_ptr<RE2> expression;
  std::vector<std::string> replacements;
};

UserRules::UserRules() = default;
UserRules::~UserRules() = default;
UserRules::UserRules(UserRules&&) noexcept = default;
UserRules& UserRules::operator=(UserRules&&) noexcept = default;

bool UserRules::empty() const { return rules_.empty(); }

Result<UserRules> UserRules::parse(const std::vector<std::string>& lines) {
  UserRules rules;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = text::trim_white_space(lines[n]);
    if (line.empty()) continue;
    // n counts blank lines too, so the number matches the line's position in the input.
    const std::string where = "Rule " + std::to_string(n + 1) + " (" + std::string(line) + ")";
    // The parts between arrows: the find expression, then its replacements.
    std::vector<std::string> parts;
    std::string_view rest = line;
    for (;;) {
      // Taking the smaller position finds whichever arrow comes first, since npos is the largest
      // value. The step then skips that arrow's own byte length. Example: "a -> b → c" gives parts
      // "a", "b" and "c". A trailing arrow yields an empty replacement, which deletes the match.
      const std::size_t arrow = std::min(rest.find("→"), rest.find("->"));
      parts.emplace_back(text::trim_white_space(rest.substr(0, arrow)));
      if (arrow == std::string_view::npos) break;
      rest.remove_prefix(arrow + (rest.substr(arrow).starts_with("->") ? 2 : std::string_view("→").size()));
    }
    if (parts.size() < 2) return fail(where + " has no arrow between find and replace");
    if (parts.front().empty()) return fail(where + " has nothing to find");
    RE2::Options options;
    // Keeps RE2 from logging on its own; its message reaches the caller through fail instead.
    options.set_log_errors(false);
    auto expression = std::make_unique<RE2>(parts.front(), options);
    if (!expression->ok()) return fail(where + " is not a valid expression: " + expression->error());
    auto rule = std::make_unique<Rule>();
    rule->line = std::string(line);
    rule->find = parts.front();
    rule->expression = std::move(expression);
    rule->replacements.assign(parts.begin() + 1, parts.end());
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

namespace {

// `replacement` with $0 … $9 taken from the match's groups and $$ as one dollar.
std::string expand(std::string_view replacement, const std::vector<re2::StringPiece>& groups) {
  // A '$' at the end, or before anything but '$' or a digit, is copied as it stands. A group
  // beyond the expression's count, or one that took no part in the match, expands to nothing.
  // Example: "$1.jpg" with group 1 "cat" gives "cat.jpg".
  std::string out;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '$' && i + 1 < replacement.size()) {
      const char next = replacement[i + 1];
      if (next == '$') {
        out += '$';
        ++i;
        continue;
      }
      if (is_digit(next)) {
        const auto group = static_cast<std::size_t>(next - '0');
        if (group < groups.size() && groups[group].data())
          out.append(groups[group].data(), groups[group].size());
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

std::vector<Candidate> candidates(const std::string& address, const UserRules& rules, BuiltIn built_in,
                                  const std::function<void(const std::string&)>& skipped) {
  std::vector<Candidate> out;
  const auto parsed = url::parse(address);
  if (!parsed || !is_web(*parsed)) return out;
  // Rules match against this serialised form, and candidates are compared with it, so an address
  // and its own rewrite are recognised as equal.
  const std::string self = parsed->href();
  const auto add = [&](std::string url, std::string rule) {
    // The cap is checked first, so once four candidates are in, later rules add nothing.
    if (out.size() >= kMaxCandidates || url == self) return;
    if (std::any_of(out.begin(), out.end(), [&](const Candidate& c) { return c.url == url; })) return;
    out.push_back(Candidate{std::move(url), std::move(rule)});
  };

  for (const auto& rule : rules.rules_) {
    // At most ten groups, $0 to $9, because expand reads only one digit after '$'.
    const int count = std::min(rule->expression->NumberOfCapturingGroups() + 1, 10);
    std::vector<re2::StringPiece> groups(static_cast<std::size_t>(count));
    // Only the leftmost match is replaced; the rest of the address is copied unchanged.
    if (!rule->expression->Match(self, 0, self.size(), RE2::UNANCHORED, groups.data(), count)) continue;
    // groups[0] points into self, so the pointer difference is the match's offset.
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - self.data());
    for (const auto& replacement : rule->replacements) {
      const std::string rewritten =
          self.substr(0, start) + expand(replacement, groups) + self.substr(start + groups[0].size());
      const auto candidate = url::parse(rewritten);
      // Reported once per bad replacement, so one rule line can be heard more than once.
      if (!candidate || !is_web(*candidate)) {
        if (skipped) skipped(rule->line);
        continue;
      }
      // The candidate is stored as its own href, so duplicates compare in the same serialised form
      // as self.
      add(candidate->href(), "user: " + rule->find);
    }
  }
  if (built_in == BuiltIn::On) {
    for (const auto& rule : kBuiltIn) {
      // Built-in rules work from the original parsed address, never from a user rule's result.
      for (const auto& rewritten : rule.rewrite(*parsed)) add(rewritten.href(), rule.name);
    }
  }
  return out;
}

}  // namespace gd::originals
