// Bounded mutation fuzzing of the decoders that read outside input: seeds are mutated
// byte by byte with a fixed random sequence, so a failure reproduces, and each decoder must
// answer without crashing (the sanitizer build turns memory faults into failures).

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract/args.h"
#include "dedupe/fingerprint.h"
#include "extraction/sidecar_output.h"
#include "history/store.h"
#include "url/url.h"

namespace {

// Rounds per decoder; the fingerprint test runs a quarter of this count.
constexpr int kRounds = 4000;

// Makes one to four random edits: overwrite a byte, insert a byte, erase one to eight bytes, or
// cut the string at the position. On an empty string the position is 0, so overwrite and erase do
// nothing while insert and cut still apply.
std::string mutate(const std::string& seed, std::mt19937& random) {
  std::string out = seed;
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    const auto position = out.empty() ? 0 : random() % out.size();
    switch (random() % 4) {
      case 0:
        if (!out.empty()) out[position] = static_cast<char>(random() % 256);
        break;
      case 1:
        out.insert(position, 1, static_cast<char>(random() % 256));
        break;
      case 2:
        // erase clamps the count to what remains after position, so erasing near the end never
        // runs past it.
        if (!out.empty()) out.erase(position, 1 + random() % 8);
        break;
      default:
        out = out.substr(0, position);
        break;
    }
  }
  return out;
}

template <class Decode>
void fuzz(const std::vector<std::string>& seeds, Decode decode) {
  std::mt19937 random(20261217);
  // Each round mutates a fresh copy of seed round % seeds.size(), so edits never pile up across
  // rounds; with two seeds each gets 2000 rounds.
  for (int round = 0; round < kRounds; ++round) decode(mutate(seeds[round % seeds.size()], random));
}

TEST(Fuzz, HistoryFilesNeverCrashTheReader) {
  // One well-formed history entry and one nested structure holding a null, so mutations reach both
  // the entry fields and unexpected shapes.
  fuzz({R"([{"url":"https://a","image_count":3,"last_extracted_at":1797474129}])", R"([{"x":[{"y":null}]}])"},
       [](const std::string& text) { (void)gd::history::parse(text); });
}

TEST(Fuzz, SidecarRecordsNeverCrashTheDecoder) {
  fuzz({R"({"type":"progress","page":1,"total_pages":3,"new_images":2,"total_images":2,"message":"Page 1"})",
        R"({"type":"images","urls":["https://a/b.png",3,null]})", R"({"type":"error","message":"x"})",
        R"({"type":"done"})"},
       [](const std::string& line) { (void)gd::extraction::decode_record(line); });
}

TEST(Fuzz, CommandArgumentsNeverCrashTheDecoder) {
  const std::vector<gd::contract::ArgSpec> spec = {{"url", gd::contract::ArgType::Text},
                                                   {"maxPages", gd::contract::ArgType::U32},
                                                   {"headless", gd::contract::ArgType::Flag},
                                                   {"images", gd::contract::ArgType::TextList}};
  fuzz({R"({"url":"u","maxPages":3,"headless":true,"images":["a","b"]})"}, [&](const std::string& text) {
    // With exceptions off, nlohmann returns a discarded value on bad JSON instead of throwing, so
    // only text that parses reaches decode_args and the fuzzing lands on argument typing.
    const auto args = nlohmann::json::parse(text, nullptr, false);
    if (!args.is_discarded()) (void)gd::contract::decode_args("fuzz", spec, args);
  });
}

TEST(Fuzz, UrlsNeverCrashTheParser) {
  // Parsed once outside the loop and passed by pointer with every mutated text; the seeds include
  // relative and scheme-less forms.
  const auto base = gd::url::parse("https://user:pw@example.com:8080/a/b?c#d");
  ASSERT_TRUE(base.has_value());
  fuzz({"https://example.com/a/../b?q=1#f", "http://[::1]:80/", "file:///C:/x", "xn--nxasmq6b.com", "//h/p"},
       [&](const std::string& text) { (void)gd::url::parse(text, &*base); });
}

TEST(Fuzz, ImageHeadersNeverCrashTheFingerprint) {
  // Minimal headers of each format; the mutations reach the decoders' header checks.
  const auto bytes_of = [](std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
  };
  const std::vector<std::string> seeds = {
      bytes_of({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0,    0,    0,    0x0d, 'I', 'H', 'D',
                'R',  0,   0,   0,   0x10, 0,    0,    0,    0x10, 0x08, 0x02, 0,    0,   0}),
      bytes_of({0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J',  'F', 'I',  'F',  0, 1,    1, 0,    0,
                1,    0,    1,    0,    0, 0xff, 0xc0, 0,   0x11, 0x08, 0, 0x10, 0, 0x10, 0x03}),
      bytes_of({'G', 'I', 'F', '8', '9', 'a', 0x10, 0, 0x10, 0, 0x80, 0,    0,    0xff, 0xff, 0xff, 0,  0,
                0,   ',', 0,   0,   0,   0,   0x10, 0, 0x10, 0, 0,    0x02, 0x02, 'D',  0x01, 0,    ';'}),
      bytes_of({'R', 'I', 'F', 'F', 0x24, 0,    0,    0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 0x0d,
                0,   0,   0,   '/', 0x0f, 0xc0, 0x07, 0, 0,   0,   0,   0,   0,   0,   0,   0}),
      bytes_of({'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0,    0x36, 0, 0, 0, 0x28, 0,    0, 0, 2,
                0,   0,   0,    2, 0, 0, 0, 1, 0, 0x18, 0,    0, 0, 0, 0,    0x10, 0, 0, 0})};
  // Its own seed, and 1000 rounds spread as 200 per seed over the five headers.
  std::mt19937 random(7);
  for (int round = 0; round < kRounds / 4; ++round) {
    const auto bytes = mutate(seeds[round % seeds.size()], random);
    (void)gd::dedupe::fingerprint(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
}

}  // namespace
