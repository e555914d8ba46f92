// The page and the back end name the same events, commands and argument keys: both sides are
// read here, the page's from its typed contract source, so a rename on one side fails the build.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "common/events.h"
#include "contract/backend.h"
#include "support/backend_process.h"

namespace {

std::string page_contract_source() {
  std::ifstream in(GLIMMERDOCK_SOURCE_DIR "/frontend/src/lib/commands.ts");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text between `interface <name> {` (exported or not) and its closing brace at the line start.
std::string interface_body(const std::string& source, const std::string& name) {
  const auto start = source.find("interface " + name + " {");
  if (start == std::string::npos) return {};
  return source.substr(start, source.find("\n}", start) - start);
}

// The keys of every object type written in `text`, and of the interfaces it names
// (`NameArgs`, `PauseArgs`) resolved from the same source.
std::set<std::string> object_keys(const std::string& source, const std::string& text) {
  std::set<std::string> keys;
  static const std::regex key(R"re(([A-Za-z_][A-Za-z0-9_]*)\??:)re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
    keys.insert((*it)[1].str());
  static const std::regex named(R"re(&\s*([A-Z][A-Za-z]*Args)\b)re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it) {
    for (const auto& k : object_keys(source, interface_body(source, (*it)[1].str()))) keys.insert(k);
  }
  return keys;
}

std::set<std::string> page_event_names() {
  const std::string body = interface_body(page_contract_source(), "Events");
  std::set<std::string> names;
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
  static const std::regex member(R"re(\n  ([a-z_]+): )re");
  std::vector<std::pair<std::string, std::size_t>> entries;  // name, where its type starts
  std::vector<std::size_t> ends;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    if (!entries.empty()) ends.push_back(static_cast<std::size_t>(it->position()));
    entries.emplace_back((*it)[1].str(), static_cast<std::size_t>(it->position() + it->length()));
  }
  ends.push_back(body.size());
  std::map<std::string, std::set<std::string>> commands;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string entry = body.substr(entries[i].second, ends[i] - entries[i].second);
    const auto args = entry.find("args:") + 5;
    commands[entries[i].first] = object_keys(source, entry.substr(args, entry.find("result:", args) - args));
  }
  return commands;
}

class NoDesktop : public gd::Desktop {
 public:
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::optional<std::string> pick_save_path(const gd::SaveDialogRequest&) override { return std::nullopt; }
  gd::Result<void> copy_text(const std::string&) override { return {}; }
};

TEST(PageContract, EventNamesMatchThePagesTypedEvents) {
  const std::set<std::string> back_end(gd::events::kAll.begin(), gd::events::kAll.end());
  ASSERT_EQ(back_end.size(), gd::events::kAll.size()) << "a name is listed twice";
  EXPECT_EQ(page_event_names(), back_end);
}

TEST(PageContract, CommandsAndArgumentKeysMatchThePagesTypedCommands) {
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
  ASSERT_EQ(back_end.size(), backend.commands().size()) << "a command is listed twice";
  EXPECT_EQ(page_commands(), back_end);
}

}  // namespace
