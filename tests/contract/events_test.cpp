/*
 * Keeps the back end's list of event names in step with the page's typed Events interface. It
 * reads that interface from the front end's TypeScript source and compares the two name sets.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "common/events.h"

namespace {

// The member names of the page's `export interface Events { ... }`, read from its source.
std::set<std::string> page_event_names() {
  std::ifstream in(GLIMMERDOCK_SOURCE_DIR "/frontend/src/lib/commands.ts");
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto start = source.find("export interface Events {");
  // A missing file or interface yields an empty set, which can only match an empty back-end list.
  if (start == std::string::npos) return {};
  const auto end = source.find("\n}", start);
  const std::string body = source.substr(start, end - start);
  std::set<std::string> names;
  // Matches each member at the start of a line, quoted or not and with an optional ?, and captures
  // its name.
  const std::regex member(R"re(\n\s*"?([A-Za-z0-9:_-]+)"?\??:)re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST(EventNames, MatchThePagesTypedEvents) {
  const std::set<std::string> back_end(gd::events::kAll.begin(), gd::events::kAll.end());
  ASSERT_EQ(back_end.size(), gd::events::kAll.size()) << "a name is listed twice";
  EXPECT_EQ(page_event_names(), back_end);
}

}  // namespace
