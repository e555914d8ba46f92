/*
 * Runs the URL parser against the web-platform-tests URL data and a few targeted cases. wpt_cases
 * loads the JSON once and keeps only its object entries, so a case's index counts objects alone;
 * expected_failures keys on that same index. Each case goes through run_case, which parses the
 * optional base and then the input, and is judged either by its failure flag or by its expected
 * href and pathname. The remaining tests cover hostless and international URLs, invalid UTF-8,
 * random input that must round-trip, and very large components.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using gd::url::parse;

const nlohmann::json& wpt_cases() {
  // The static local is built on first call and shared by test registration and every test. Items
  // are moved out of the parsed array, which is discarded afterwards.
  static const nlohmann::json cases = [] {
    std::ifstream in(GLIMMERDOCK_TEST_DATA "/wpt/urltestdata.json");
    nlohmann::json all = nlohmann::json::parse(in);
    nlohmann::json objects = nlohmann::json::array();
    for (auto& item : all)
      if (item.is_object()) objects.push_back(std::move(item));
    return objects;
  }();
  return cases;
}

// Cases this parser is known to get wrong, by index among the file's test objects, with
// the reason. They still run, and fail the suite if they start passing unnoticed.
const std::map<std::size_t, std::string>& expected_failures() {
  // libidn2 applies IDNA2008's validity table after the UTS #46 mapping, and IDNA2008
  // disallows symbols such as U+2603 SNOWMAN that UTS #46 accepts (status NV8).
  static const std::string kIdna2008Symbols =
      "libidn2 rejects the UTS #46-valid symbol U+2603 (IDNA2008 NV8)";
  static const std::map<std::size_t, std::string> failures = {{485, kIdna2008Symbols},
                                                              {486, kIdna2008Symbols}};
  return failures;
}

// Outcome of one case: failed is set when either the base or the input does not parse, and href
// and pathname are then empty.
struct Outcome {
  bool failed = false;
  std::string href;
  std::string pathname;
};

Outcome run_case(const nlohmann::json& c) {
  std::optional<gd::url::Url> base;
  // A null base means the input is parsed on its own. A base that fails to parse marks the whole
  // case as failed.
  if (!c["base"].is_null()) {
    base = parse(c["base"].get<std::string>());
    if (!base) return {true, {}, {}};
  }
  // &*base points into the local optional and is only used during this call.
  auto url = parse(c["input"].get<std::string>(), base ? &*base : nullptr);
  if (!url) return {true, {}, {}};
  return {false, url->href(), url->pathname()};
}

// Used only for known failures, to notice when one starts passing; it mirrors the checks in the
// test body.
bool matches(const nlohmann::json& c, const Outcome& got) {
  if (c.contains("failure")) return got.failed;
  return !got.failed && got.href == c["href"].get<std::string>() &&
         got.pathname == c["pathname"].get<std::string>();
}

class WptUrlCase : public testing::TestWithParam<std::size_t> {};

TEST_P(WptUrlCase, ParsesLikeTheUrlStandard) {
  const auto& c = wpt_cases()[GetParam()];
  const Outcome got = run_case(c);
  const auto known = expected_failures().find(GetParam());
  if (known != expected_failures().end()) {
    // Returns early so that a known failure reports only this check, not the detailed ones below.
    EXPECT_FALSE(matches(c, got)) << "now passes, drop it from the expected failures: " << known->second;
    return;
  }
  if (c.contains("failure")) {
    EXPECT_TRUE(got.failed) << "input " << c["input"] << " should fail, got " << got.href;
  } else {
    // ASSERT keeps the href and pathname comparisons from running on an empty outcome.
    ASSERT_FALSE(got.failed) << "input " << c["input"] << " base " << c["base"];
    EXPECT_EQ(got.href, c["href"].get<std::string>()) << "input " << c["input"] << " base " << c["base"];
    EXPECT_EQ(got.pathname, c["pathname"].get<std::string>()) << "input " << c["input"];
  }
}

// Indices 0 to size-1 into wpt_cases, evaluated at registration, so the data file is read before
// any test runs.
std::vector<std::size_t> all_case_indices() {
  std::vector<std::size_t> indices(wpt_cases().size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  return indices;
}

INSTANTIATE_TEST_SUITE_P(UrlTestData, WptUrlCase, testing::ValuesIn(all_case_indices()),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                           // Names such as Case485 use the same index as the expected_failures
                           // keys.
                           return "Case" + std::to_string(param.param);
                         });

TEST(UrlParser, HostlessUrlsHaveNoHost) {
  auto data = parse("data:image/png;base64,AAAA");
  ASSERT_TRUE(data);
  // A data: URL parses without a host, and its path is everything after the scheme.
  EXPECT_FALSE(data->host);
  EXPECT_EQ(data->pathname(), "image/png;base64,AAAA");
}

TEST(UrlParser, InternationalHostBecomesPunycode) {
  auto url = parse("https://Bücher.example/ä?q=ü#ö");
  ASSERT_TRUE(url);
  // The host is lowercased and punycoded, and path, query and fragment are percent-encoded as
  // UTF-8 bytes.
  EXPECT_EQ(url->href(), "https://xn--bcher-kva.example/%C3%A4?q=%C3%BC#%C3%B6");
}

TEST(UrlParser, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string fffd = "%EF%BF%BD";
  auto url = parse("http://h/\xE0\x80x\xF0\x9F\x98");
  ASSERT_TRUE(url);
  // The expected path has two replacements before "x" and one after it.
  EXPECT_EQ(url->pathname(), "/" + fffd + fffd + "x" + fffd);
}

// Hostile inputs: random bytes, and random mixes of the characters the state machine
// branches on, must never crash or hang; a result that parses must re-parse to itself.
TEST(UrlParser, SurvivesRandomAndHostileInput) {
  // A fixed seed makes any failing input reproducible.
  std::mt19937 rng(20240917);
  // Delimiters, hex digits, whitespace and some non-ASCII bytes; one byte in four is instead fully
  // random.
  const std::string alphabet = "ab:/\\?#@[]%.0x9fF|-+ \t\n\xC3\xA4\xE2\x80\x8B\xFF\xF0\x9F\x98\x80";
  auto base = parse("https://user:pw@example.com:8080/a/b/c?q#f");
  ASSERT_TRUE(base);
  // Each prefix starts the parser in a different state: scheme, file, bracketed host, opaque path,
  // scheme-relative, or partial dotted number.
  const std::vector<std::string> prefixes = {"",     "http://", "file:///",   "https://[",
                                             "foo:", "//",      "http://1.2."};
  for (int i = 0; i < 20000; ++i) {
    std::string input = prefixes[rng() % prefixes.size()];
    const std::size_t length = rng() % 40;
    for (std::size_t j = 0; j < length; ++j) {
      if (rng() % 4 == 0)
        input.push_back(static_cast<char>(rng() % 256));
      else
        input.push_back(alphabet[rng() % alphabet.size()]);
    }
    // Odd iterations resolve against the base to exercise relative parsing.
    auto url = parse(input, (i % 2) ? &*base : nullptr);
    if (!url) continue;
    // A parsed href must be a fixed point, giving the same href when parsed again without a base.
    auto again = parse(url->href());
    ASSERT_TRUE(again) << "re-parse of " << url->href() << " from " << testing::PrintToString(input);
    EXPECT_EQ(again->href(), url->href()) << testing::PrintToString(input);
  }
}

// Each component is 100000 characters long. A long host label and a long path are accepted, while
// the port, hex host and bracketed host are rejected, all without crashing.
TEST(UrlParser, SurvivesHugeComponents) {
  const std::string long_label(100000, 'a');
  EXPECT_TRUE(parse("http://" + long_label + "/"));
  EXPECT_FALSE(parse("http://h:" + std::string(100000, '9') + "/"));
  EXPECT_FALSE(parse("http://0x" + std::string(100000, 'f') + "/"));
  EXPECT_TRUE(parse("http://h/" + std::string(100000, '/')));
  EXPECT_FALSE(parse("http://[" + std::string(100000, ':') + "]/"));
}

}  // namespace
