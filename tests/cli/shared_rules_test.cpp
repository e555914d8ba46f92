// The command line's filters and duplicate grouping against the table of cases the page's
// own rules are checked with (tests/data/narrowing_cases.json), so both keep the same pictures.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/narrowing.h"
#include "common/image_format.h"
#include "dedupe/group.h"

namespace {

using nlohmann::json;

// Parsed once, on first use, from the shared data folder, and kept for the rest of the test run.
const json& table() {
  static const json cases = [] {
    std::ifstream file(std::string(GLIMMERDOCK_TEST_DATA) + "/narrowing_cases.json");
    return json::parse(file);
  }();
  return cases;
}

// Copies one section's array into a vector, which ValuesIn takes as the parameter list.
std::vector<json> rows(const char* section) {
  const auto& list = table().at(section);
  return {list.begin(), list.end()};
}

std::string case_name(const testing::TestParamInfo<json>& info) {
  return "case" + std::to_string(info.index);
}

// A missing or null "facts" gives nullopt, which the test passes as a null pointer; any non-null
// format becomes Jpeg whatever its value.
std::optional<gd::probe::Facts> facts_of(const json& picture) {
  if (!picture.contains("facts") || picture["facts"].is_null()) return std::nullopt;
  const auto& f = picture["facts"];
  gd::probe::Facts facts;
  if (!f["width"].is_null()) facts.width = f["width"].get<std::uint32_t>();
  if (!f["height"].is_null()) facts.height = f["height"].get<std::uint32_t>();
  if (!f["bytes"].is_null()) facts.bytes = f["bytes"].get<std::uint64_t>();
  if (!f["format"].is_null()) facts.format = gd::ImageFormat::Jpeg;
  if (!f["error"].is_null()) facts.error = f["error"].get<std::string>();
  return facts;
}

class Narrowing : public testing::TestWithParam<json> {};

TEST_P(Narrowing, KeepsWhatThePageShows) {
  const json& c = GetParam();
  gd::cli::Narrowing narrowing;
  for (const auto& type : c.value("types", json::array())) narrowing.types.insert(type.get<std::string>());
  if (c.contains("minWidth")) narrowing.min_width = c["minWidth"].get<std::uint32_t>();
  if (c.contains("minHeight")) narrowing.min_height = c["minHeight"].get<std::uint32_t>();
  // The table gives minKb in kibibytes, so 100 becomes 102,400 bytes.
  if (c.contains("minKb")) narrowing.min_bytes = c["minKb"].get<std::uint64_t>() * 1024;
  narrowing.match = c.value("match", std::vector<std::string>{});
  narrowing.exclude = c.value("exclude", std::vector<std::string>{});

  std::vector<std::string> kept;
  for (const auto& picture : c["pictures"]) {
    const auto facts = facts_of(picture);
    const auto url = picture["url"].get<std::string>();
    // Pictures that pass are kept in table order; the case's own "kept" list must match, order
    // included.
    if (gd::cli::passes(narrowing, url, facts ? &*facts : nullptr)) kept.push_back(url);
  }
  EXPECT_EQ(kept, c["kept"].get<std::vector<std::string>>()) << c["case"].get<std::string>();
}

INSTANTIATE_TEST_SUITE_P(SharedTable, Narrowing, testing::ValuesIn(rows("narrowing")), case_name);

class Grouping : public testing::TestWithParam<json> {};

TEST_P(Grouping, KeepsTheLargestOfEachGroupAsThePageDoes) {
  const json& c = GetParam();
  std::vector<std::string> urls;
  std::vector<std::optional<std::string>> prints;
  std::vector<std::uint64_t> areas;
  for (const auto& picture : c["pictures"]) {
    urls.push_back(picture["url"].get<std::string>());
    prints.push_back(picture["fingerprint"].is_null()
                         ? std::nullopt
                         : std::optional(picture["fingerprint"].get<std::string>()));
    areas.push_back(picture["area"].get<std::uint64_t>());
  }
  std::vector<std::string> kept;
  // keep_largest returns positions into the input lists, which are mapped back to URLs here.
  for (const auto position : gd::dedupe::keep_largest(urls, prints, areas)) kept.push_back(urls[position]);
  EXPECT_EQ(kept, c["kept"].get<std::vector<std::string>>()) << c["case"].get<std::string>();
}

INSTANTIATE_TEST_SUITE_P(SharedTable, Grouping, testing::ValuesIn(rows("grouping")), case_name);

class Normalising : public testing::TestWithParam<json> {};

TEST_P(Normalising, ReducesAnAddressAsThePageDoes) {
  // Each normalising row is a two-element array: the address, then the expected reduced form.
  const auto& [address, expected] =
      std::pair(GetParam()[0].get<std::string>(), GetParam()[1].get<std::string>());
  EXPECT_EQ(gd::dedupe::normalise_image_address(address), expected) << address;
}

INSTANTIATE_TEST_SUITE_P(SharedTable, Normalising, testing::ValuesIn(rows("normalising")), case_name);

}  // namespace
