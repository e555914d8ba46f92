// The page and the back end name the same events, commands, argument keys and picture formats:
// both sides are read here, the page's from its typed sources, so a rename on one side fails the
// build. The sidecar's in-page collector, which cannot share the back end's format list, is
// held to take every extension of it.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/events.h"
#include "common/image_format.h"
#include "contract/backend.h"
#include "support/temp_dir.h"

namespace {

// Reads a file under the source tree named by GLIMMERDOCK_SOURCE_DIR; a file that can't be opened
// reads as empty, so the lookups built on it find nothing and the comparisons fail.
std::string source_file(const char* path) {
  std::ifstream in(std::string(GLIMMERDOCK_SOURCE_DIR) + "/" + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string page_contract_source() { return source_file("frontend/src/lib/commands.ts"); }

// The text between `interface <name> {` (exported or not) and its closing brace at the line start.
std::string interface_body(const std::string& source, const std::string& name) {
  // Needs exactly one space before the brace; when the interface is not found the body is empty.
  const auto start = source.find("interface " + name + " {");
  if (start == std::string::npos) return {};
  // The body ends at the first newline directly followed by }, so nested types must be indented
  // for the end to be found correctly.
  return source.substr(start, source.find("\n}", start) - start);
}

// The keys of every object type written in `text`, and of the interfaces it names
// (`NameArgs`, `PauseArgs`) resolved from the same source.
std::set<std::string> object_keys(const std::string& source, const std::string& text) {
  std::set<std::string> keys;
  // Any identifier followed by : or ?: counts as a key, so property names of nested object types
  // in the text are collected too.
  static const std::regex key(R"re(([A-Za-z_][A-Za-z0-9_]*)\??:)re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
    keys.insert((*it)[1].str());
  // An intersection with a named ...Args interface pulls in that interface's keys by recursing on
  // its body from the same source.
  static const std::regex named(R"re(&\s*([A-Z][A-Za-z]*Args)\b)re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it) {
    for (const auto& k : object_keys(source, interface_body(source, (*it)[1].str()))) keys.insert(k);
  }
  return keys;
}

std::set<std::string> page_event_names() {
  const std::string body = interface_body(page_contract_source(), "Events");
  std::set<std::string> names;
  // A member is a name at the start of a line, optionally quoted and optional, with : _ and -
  // allowed so quoted event names are read whole.
  const std::regex member(R"re(\n\s*"?([A-Za-z0-9:_-]+)"?\??:)re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// Each command of `export interface Commands` with the keys of its `args` type.
std::map<std::string, std::set<std::string>> page_commands() {
  const std::string source = page_contract_source();
  const std::string body = interface_body(source, "Commands");
  // Only members at exactly two spaces of indentation match, so deeper-indented keys of nested
  // types are not taken for commands.
  static const std::regex member(R"re(\n  ([a-z_]+): )re");
  std::vector<std::pair<std::string, std::size_t>> entries;  // name, where its type starts
  std::vector<std::size_t> ends;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    // Each entry's text runs from the end of its own match to the start of the next match; the
    // body's end closes the last entry.
    if (!entries.empty()) ends.push_back(static_cast<std::size_t>(it->position()));
    entries.emplace_back((*it)[1].str(), static_cast<std::size_t>(it->position() + it->length()));
  }
  ends.push_back(body.size());
  std::map<std::string, std::set<std::string>> commands;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string entry = body.substr(entries[i].second, ends[i] - entries[i].second);
    // The argument type is the text from args: up to the following result:.
    const auto args = entry.find("args:") + 5;
    commands[entries[i].first] = object_keys(source, entry.substr(args, entry.find("result:", args) - args));
  }
  return commands;
}

std::set<std::string> quoted_words(const std::string& text) {
  // Only double-quoted runs of lowercase letters and digits count, the form format names and
  // extensions take.
  static const std::regex word(R"re("([a-z0-9]+)")re");
  std::set<std::string> words;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it)
    words.insert((*it)[1].str());
  return words;
}

// The members of the wire type `ImageFormat` in the page's contract.
std::set<std::string> page_format_names() {
  const std::string source = page_contract_source();
  const auto start = source.find("export type ImageFormat =");
  if (start == std::string::npos) return {};
  return quoted_words(source.substr(start, source.find(';', start) - start));
}

// The page's `FORMAT_EXTENSIONS` table: format to its extensions.
std::map<std::string, std::set<std::string>> page_format_extensions() {
  const std::string source = source_file("frontend/src/lib/imageFormats.ts");
  const auto start = source.find("export const FORMAT_EXTENSIONS");
  if (start == std::string::npos) return {};
  const std::string body = source.substr(start, source.find("\n};", start) - start);
  // Each table entry is a two-space-indented format and its bracketed list of quoted extensions on
  // the same line.
  static const std::regex entry(R"re(\n  ([a-z0-9]+): \[([^\]]*)\])re");
  std::map<std::string, std::set<std::string>> table;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator(); ++it)
    table[(*it)[1].str()] = quoted_words((*it)[2].str());
  return table;
}

std::map<std::string, std::set<std::string>> back_end_format_extensions() {
  std::map<std::string, std::set<std::string>> table;
  // Built from the back end's own format list, keyed by each format's wire name.
  for (const gd::ImageFormat format : gd::kImageFormats) {
    const auto extensions = gd::image_format_extensions(format);
    table[std::string(gd::image_format_name(format))] = {extensions.begin(), extensions.end()};
  }
  return table;
}

// Answers every dialog with nothing, which is enough to construct a Backend whose command table is
// read and no command run.
class NoDesktop : public gd::Desktop {
 public:
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::optional<std::string> pick_save_path(const gd::SaveDialogRequest&) override { return std::nullopt; }
  gd::Result<void> copy_text(const std::string&) override { return {}; }
};

TEST(PageContract, EventNamesMatchThePagesTypedEvents) {
  const std::set<std::string> back_end(gd::events::kAll.begin(), gd::events::kAll.end());
  // The set drops duplicates, so a size below the list's shows a name appears twice.
  ASSERT_EQ(back_end.size(), gd::events::kAll.size()) << "a name is listed twice";
  EXPECT_EQ(page_event_names(), back_end);
}

TEST(PageContract, CommandsAndArgumentKeysMatchThePagesTypedCommands) {
  // Built with a temporary data folder and an event sink that discards everything, since only the
  // command table is inspected.
  gd::Runtime runtime{1, 1};
  NoDesktop desktop;
  gd::BackendSettings settings;
  settings.data_dir = gd::test::make_temp_dir();
  gd::Backend backend(
      runtime, desktop, [](const std::string&, const nlohmann::ordered_json&) {}, settings);
  std::map<std::string, std::set<std::string>> back_end;
  for (const auto& command : backend.commands()) {
    auto& keys = back_end[command.name];
    for (const auto& spec : command.args) keys.insert(spec.key);
  }
  // Keying by name collapses a repeated command, which this size check catches.
  ASSERT_EQ(back_end.size(), backend.commands().size()) << "a command is listed twice";
  EXPECT_EQ(page_commands(), back_end);
}

TEST(PageContract, PictureFormatsAndTheirExtensionsMatchTheBackEnds) {
  const auto back_end = back_end_format_extensions();
  ASSERT_EQ(back_end.size(), gd::kImageFormats.size()) << "a format is listed twice";
  std::set<std::string> names;
  for (const auto& [name, extensions] : back_end) names.insert(name);
  EXPECT_EQ(page_format_names(), names);
  EXPECT_EQ(page_format_extensions(), back_end);
}

TEST(SidecarContract, CollectorTakesAddressesEndingInEveryPictureExtension) {
  const std::string source = source_file("extractor/js/collect.js");
  // The collector's pattern is the JavaScript regex literal between this opening and /i;, compiled
  // as ECMAScript with icase to match the literal's i flag.
  const std::string opening = "const imageFile = /";
  const auto start = source.find(opening);
  ASSERT_NE(start, std::string::npos) << "collect.js names its picture extensions elsewhere";
  const auto pattern_start = start + opening.size();
  const auto pattern_end = source.find("/i;", pattern_start);
  ASSERT_NE(pattern_end, std::string::npos);
  const std::regex image_file(source.substr(pattern_start, pattern_end - pattern_start),
                              std::regex::ECMAScript | std::regex::icase);
  for (const auto& [format, extensions] : back_end_format_extensions()) {
    for (const auto& extension : extensions) {
      std::string upper = extension;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Every back-end extension is tried both as written and upper-cased at the end of a picture
      // address, so the pattern must accept each one in either case.
      EXPECT_TRUE(std::regex_search("https://a.test/p/photo." + extension, image_file)) << extension;
      EXPECT_TRUE(std::regex_search("https://a.test/p/PHOTO." + upper, image_file)) << upper;
    }
  }
}

}  // namespace
