/*
 * Turns the arguments after the program name into Options by looking each long or short option up
 * in one static table. Each row holds the option's names, the label of its value, its help line,
 * and a function that checks the value and stores it. parse_options walks the arguments once and
 * sorts them into long options, "--name=value", clusters of short flags and operands. It then
 * checks what no single option can check alone: exactly one address, --json against --list, and -q
 * against -v. help_text walks the same table, so the help lists the options in table order.
 */
#include "cli/options.h"

#include <charconv>
#include <functional>
#include <string_view>

#include "common/text.h"

namespace gd::cli {
namespace {

using Apply = std::function<Result<void>(Options&, const std::string&)>;

// One option. parse_options finds it by its long name or its letter, help_text prints it, and
// apply calls `apply` with the value, or with an empty string for a flag.
struct Row {
  std::string_view name;   // without "--"
  char short_name;         // 0: none
  std::string_view value;  // the value's name in the help; empty: a flag
  std::string_view help;
  Apply apply;
};

// Only plain decimal digits that cover the whole text are accepted, within [low, high]. from_chars
// reads no sign into an unsigned number and skips no spaces, so "+5" and " 5" fail, "12x" fails
// because `stop` is not at the end, and a number too large for 64 bits fails through `error`.
// Example: "60" for --pages reads 60, which is above 50, so it fails.
Result<std::uint64_t> whole_number(const std::string& text, std::uint64_t low, std::uint64_t high) {
  std::uint64_t number = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end || number < low || number > high)
    return fail("expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                ", got '" + text + "'");
  return number;
}

// "150000", "100K", "2M" or "1G": bytes, or units of 1024, 1024² or 1024³ bytes.
Result<std::uint64_t> byte_size(const std::string& text) {
  // The upper bound is 2^40 divided by the unit, so the product below stays at or under 2^40 bytes
  // and cannot overflow. Example: "2M" has unit 2^20, digits "2" and bound 2^20, which gives
  // 2097152 bytes.
  std::uint64_t unit = 1;
  std::string digits = text;
  if (!digits.empty()) {
    const char last = text::ascii_lower(digits.back());
    if (last == 'k') unit = std::uint64_t{1} << 10;
    if (last == 'm') unit = std::uint64_t{1} << 20;
    if (last == 'g') unit = std::uint64_t{1} << 30;
    // The last character is dropped only when it was a unit letter, so "150000" keeps its final
    // digit. A bare "K" leaves no digits, and whole_number then fails.
    if (unit != 1) digits.pop_back();
  }
  auto number = whole_number(digits, 0, (std::uint64_t{1} << 40) / unit);
  // The range message of whole_number is replaced with one that names the forms a size can take.
  if (!number) return fail("expected a size such as 150000, 100K or 2M, got '" + text + "'");
  return *number * unit;
}

// Splits the list on commas, lowercases each name and adds it to the set, so repeated --type
// options add up and duplicates collapse. An empty item, as in "png," or "png,,gif", fails as
// unknown type ''. Names met before the failing one stay inserted, but the whole parse fails
// anyway.
Result<void> set_types(Options& o, const std::string& list) {
  std::string_view rest = list;
  while (true) {
    const auto comma = rest.find(',');
    const auto name = text::ascii_lower(rest.substr(0, comma));
    // "jpeg" is folded into "jpg", the one name type_of gives to both extensions.
    if (name == "jpeg" || name == "jpg") {
      o.narrowing.types.insert("jpg");
    } else if (name == "png" || name == "gif" || name == "svg" || name == "webp" || name == "other") {
      o.narrowing.types.insert(name);
    } else {
      return fail("unknown type '" + name + "' (expected jpg, png, gif, svg, webp or other)");
    }
    // No comma left means this was the last name.
    if (comma == std::string_view::npos) return {};
    rest.remove_prefix(comma + 1);
  }
}

// -o, --zip and --list exclude each other; repeating -o is a conflict too.
Result<void> set_destination(Options& o, Destination destination) {
  // A fresh Options has Destination::Folder and an empty out_dir. A changed destination therefore
  // means --zip or --list came earlier, and a set out_dir means -o came earlier. A second --list
  // or --zip fails for the same reason.
  if (o.destination != Destination::Folder || !o.out_dir.empty())
    return fail("choose one of -o/--out, --zip and --list");
  o.destination = destination;
  return {};
}

// Makes the value function of a numeric member. Callers must pass a range that fits `Number`, so
// the static_cast keeps the value.
template <class Number>
Apply number_into(Number Options::*member, std::uint64_t low, std::uint64_t high) {
  return [member, low, high](Options& o, const std::string& value) -> Result<void> {
    auto number = whole_number(value, low, high);
    if (!number) return Error{number.error()};
    o.*member = static_cast<Number>(*number);
    return {};
  };
}

// Setting the member to true again is harmless, so a repeated flag is accepted.
Apply flag(bool Options::*member) {
  return [member](Options& o, const std::string&) -> Result<void> {
    o.*member = true;
    return {};
  };
}

// Built once, on the first call, and shared by the parser and the help. The defaults in
// parentheses in the help lines are plain text, not read from Options, so they must be kept in
// step with the defaults in options.h by hand.
const std::vector<Row>& table() {
  static const std::vector<Row> rows{
      {"pages", 'p', "N", "pages to crawl, 1 to 50 (3)", number_into(&Options::pages, 1, 50)},
      {"per-page", 0, "N", "pictures to take from each page, 10 to 1000 (100)",
       number_into(&Options::per_page, 10, 1000)},
      {"scope", 0, "host|site|folder", "which links the crawl follows (host)",
       [](Options& o, const std::string& v) -> Result<void> {
         if (v != "host" && v != "site" && v != "folder")
           return fail("expected host, site or folder, got '" + v + "'");
         o.scope = v;
         return {};
       }},
      {"signed-in", 0, "", "crawl with the application's saved sign-in profile", flag(&Options::signed_in)},
      {"show-browser", 0, "", "show the browser window while crawling", flag(&Options::show_browser)},
      {"browser", 0, "PATH", "the browser to drive instead of the first one installed",
       [](Options& o, const std::string& v) -> Result<void> {
         // Repeatable: each --browser is appended, and the order is kept.
         o.browsers.push_back(v);
         return {};
       }},
      {"type", 0, "LIST", "keep only these types: jpg,png,gif,svg,webp,other", set_types},
      {"min-width", 0, "N", "keep pictures at least N pixels wide",
       [](Options& o, const std::string& v) -> Result<void> {
         // The range is the full uint32_t range, so the cast cannot lose anything. 0 is accepted
         // and keeps every picture.
         auto n = whole_number(v, 0, UINT32_MAX);
         if (!n) return Error{n.error()};
         o.narrowing.min_width = static_cast<std::uint32_t>(*n);
         return {};
       }},
      {"min-height", 0, "N", "keep pictures at least N pixels high",
       [](Options& o, const std::string& v) -> Result<void> {
         auto n = whole_number(v, 0, UINT32_MAX);
         if (!n) return Error{n.error()};
         o.narrowing.min_height = static_cast<std::uint32_t>(*n);
         return {};
       }},
      {"min-size", 0, "SIZE", "keep pictures of at least SIZE bytes (100K, 2M)",
       [](Options& o, const std::string& v) -> Result<void> {
         auto n = byte_size(v);
         if (!n) return Error{n.error()};
         o.narrowing.min_bytes = *n;
         return {};
       }},
      {"match", 0, "GLOB", "keep addresses matching GLOB (* is any text; repeatable)",
       [](Options& o, const std::string& v) -> Result<void> {
         o.narrowing.match.push_back(v);
         return {};
       }},
      {"exclude", 0, "GLOB", "drop addresses matching GLOB (repeatable)",
       [](Options& o, const std::string& v) -> Result<void> {
         o.narrowing.exclude.push_back(v);
         return {};
       }},
      {"dedupe", 0, "", "of near-duplicate pictures keep only the largest", flag(&Options::dedupe)},
      {"originals", 0, "", "take the proven larger original behind a resized address",
       flag(&Options::originals)},
      {"skip-have", 0, "", "skip pictures the picture library has, by address or by picture",
       [](Options& o, const std::string&) -> Result<void> {
         // Never downgrades --new-only: whichever comes first, --new-only wins.
         if (o.have == Have::Keep) o.have = Have::Skip;
         return {};
       }},
      {"new-only", 0, "", "print and save only pictures the picture library has never seen",
       [](Options& o, const std::string&) -> Result<void> {
         o.have = Have::NewOnly;
         return {};
       }},
      {"out", 'o', "DIR", "save into DIR (./<host>)",
       [](Options& o, const std::string& v) -> Result<void> {
         // An empty folder is refused before set_destination runs, so a failed -o leaves the
         // destination untouched.
         if (v.empty()) return fail("expected a folder");
         // set_destination runs while out_dir is still empty, so the first -o passes. A second -o
         // finds out_dir set and fails.
         if (auto chosen = set_destination(o, Destination::Folder); !chosen) return chosen;
         o.out_dir = v;
         return {};
       }},
      {"zip", 0, "FILE", "save into one ZIP archive FILE",
       [](Options& o, const std::string& v) -> Result<void> {
         if (v.empty()) return fail("expected a file");
         if (auto chosen = set_destination(o, Destination::Zip); !chosen) return chosen;
         o.zip_path = v;
         return {};
       }},
      {"list", 0, "", "print the addresses, one per line; save nothing",
       [](Options& o, const std::string&) { return set_destination(o, Destination::List); }},
      {"json", 0, "", "print one JSON object per picture and a summary", flag(&Options::json)},
      {"names", 0, "PATTERN", "file names, e.g. {host}-{n:000}.{ext} (0001_<name>)",
       [](Options& o, const std::string& v) -> Result<void> {
         // The pattern is checked here, so a bad --names fails at parse time with the parser's
         // message.
         auto pattern = download::NamePattern::parse(v);
         if (!pattern) return Error{pattern.error()};
         o.saving.names = std::move(pattern).value();
         return {};
       }},
      {"if-exists", 0, "skip|keep-both", "when a file of that name exists (skip)",
       [](Options& o, const std::string& v) -> Result<void> {
         if (v == "skip") {
           o.saving.if_exists = download::IfExists::Skip;
         } else if (v == "keep-both") {
           o.saving.if_exists = download::IfExists::KeepBoth;
         } else {
           return fail("expected skip or keep-both, got '" + v + "'");
         }
         return {};
       }},
      {"connections", 0, "N", "downloads open at once, 1 to 16 (1)",
       [](Options& o, const std::string& v) -> Result<void> {
         // The bounds come from the download module's own limits, so the help line's "1 to 16"
         // must match kMaxConnections.
         auto n = whole_number(v, 1, download::kMaxConnections);
         if (!n) return Error{n.error()};
         o.saving.connections = static_cast<unsigned>(*n);
         return {};
       }},
      {"per-site", 0, "N", "downloads open at once to one site, 1 to 6 (2)",
       [](Options& o, const std::string& v) -> Result<void> {
         auto n = whole_number(v, 1, download::kMaxPerHost);
         if (!n) return Error{n.error()};
         o.saving.per_host = static_cast<unsigned>(*n);
         return {};
       }},
      {"pause", 0, "MS", "wait MS milliseconds between two downloads, up to 10000 (0)",
       [](Options& o, const std::string& v) -> Result<void> {
         // The pause is parsed in milliseconds and bounded by kMaxPause expressed in milliseconds.
         auto n = whole_number(v, 0, static_cast<std::uint64_t>(download::kMaxPause.count()));
         if (!n) return Error{n.error()};
         o.saving.pause = std::chrono::milliseconds(*n);
         return {};
       }},
      {"no-history", 0, "", "do not record this run in the history", flag(&Options::no_history)},
      {"no-remember", 0, "", "do not record the saved pictures in the picture library",
       [](Options& o, const std::string&) -> Result<void> {
         o.remember = false;
         return {};
       }},
      {"quiet", 'q', "", "print no progress and no summary", flag(&Options::quiet)},
      {"verbose", 'v', "", "also print the crawler's and the downloads' console lines",
       flag(&Options::verbose)},
      {"help", 0, "", "show this help and exit", flag(&Options::help)},
      {"version", 0, "", "show the version and exit", flag(&Options::version)},
  };
  return rows;
}

// A linear search through the table, where the first row with the name wins. An empty name, from
// "--=x", matches nothing.
const Row* find_long(std::string_view name) {
  for (const auto& row : table())
    if (row.name == name) return &row;
  return nullptr;
}

// The zero check keeps a NUL character inside an argument from matching every row that has no
// short name.
const Row* find_short(char name) {
  for (const auto& row : table())
    if (row.short_name != 0 && row.short_name == name) return &row;
  return nullptr;
}

// Puts the spelling the user typed in front of the value function's message, e.g. "option -p:
// expected a whole number from 1 to 50, got '0'".
Result<void> apply(Options& o, const Row& row, const std::string& value, std::string_view spelled) {
  if (auto applied = row.apply(o, value); !applied)
    return fail("option " + std::string(spelled) + ": " + applied.error());
  return {};
}

}  // namespace

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" is an operand, even text that starts with "-".
    if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.starts_with("--")) {
      const auto equals = arg.find('=');
      // The name lies between "--" and the first "=", so "--pages=3" gives "pages" and leaves the
      // value after "=".
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const Row* row = find_long(name);
      if (!row) return fail("unknown option --" + name);
      const std::string spelled = "--" + name;
      if (row->value.empty()) {
        // A flag given "=", such as "--quiet=yes", is refused rather than having its value
        // ignored.
        if (equals != std::string::npos) return fail("option " + spelled + " takes no value");
        if (auto applied = apply(o, *row, {}, spelled); !applied) return Error{applied.error()};
        continue;
      }
      std::string value;
      if (equals != std::string::npos) {
        // "--zip=" gives an empty value, which the zip row itself refuses.
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken as the value even when it starts with "-", so "--match
        // -thumb" matches "-thumb".
        value = args[++i];
      } else {
        return fail("option " + spelled + " needs a value (" + std::string(row->value) + ")");
      }
      if (auto applied = apply(o, *row, value, spelled); !applied) return Error{applied.error()};
      continue;
    }
    // A lone "-" is not an option and falls through as an operand.
    if (arg.size() > 1 && arg[0] == '-') {
      // A cluster of short flags (-qv), the last of which may take a value (-p3, -p 3).
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const Row* row = find_short(arg[k]);
        const std::string spelled = std::string("-") + arg[k];
        if (!row) return fail("unknown option " + spelled);
        if (row->value.empty()) {
          if (auto applied = apply(o, *row, {}, spelled); !applied) return Error{applied.error()};
          continue;
        }
        std::string value;
        // The rest of the cluster is the value: "-p3" gives "3", and "-qp3" sets quiet, then gives
        // --pages the value "3".
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return fail("option " + spelled + " needs a value (" + std::string(row->value) + ")");
        }
        if (auto applied = apply(o, *row, value, spelled); !applied) return Error{applied.error()};
        // The value used up the rest of the cluster, so no letters remain to read.
        break;
      }
      continue;
    }
    operands.push_back(arg);
  }
  // --help and --version skip every check below, so they work without an address and alongside
  // conflicting options.
  if (o.help || o.version) return o;
  if (operands.empty()) return fail("missing the site's address");
  if (operands.size() > 1) return fail("expected one address, got " + std::to_string(operands.size()));
  if (o.json && o.destination == Destination::List) return fail("choose one of --list and --json");
  if (o.quiet && o.verbose) return fail("choose one of -q/--quiet and -v/--verbose");
  o.url = operands.front();
  // An address made only of spaces is refused. url keeps the text as typed, and start_address
  // trims it later.
  if (text::trim_white_space(o.url).empty()) return fail("missing the site's address");
  return o;
}

// Pads the left part of each row to column 32, or puts the help on the next line indented to 32
// when it is longer. Example: "  -p, --pages N" is 15 characters and is padded. "      --if-exists
// skip|keep-both" is exactly 32 characters, so its help goes on the next line.
std::string help_text() {
  std::string text =
      "usage: glimmerdock-get [options] URL\n"
      "Finds the pictures of a site with a real browser and saves them.\n\nOptions:\n";
  for (const auto& row : table()) {
    std::string left = "  ";
    // Rows without a letter get four spaces, so all long names line up.
    left += row.short_name ? std::string("-") + row.short_name + ", " : std::string("    ");
    left += "--" + std::string(row.name);
    if (!row.value.empty()) left += " " + std::string(row.value);
    if (left.size() < 32)
      left.resize(32, ' ');
    else
      left += "\n" + std::string(32, ' ');
    text += left + std::string(row.help) + "\n";
  }
  text +=
      "\nExit status: 0 everything saved, 1 some pictures failed, 2 usage error,\n"
      "3 the crawl could not run, 130 interrupted.\n";
  return text;
}

std::string start_address(const std::string& typed) {
  const std::string trimmed(text::trim_white_space(typed));
  if (trimmed.starts_with("http")) return trimmed;
  return "https://" + trimmed;
}

}  // namespace gd::cli
