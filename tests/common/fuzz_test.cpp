// Bounded mutation fuzzing of the decoders that read outside input: seeds are mutated
// byte by byte with a fixed random sequence, so a failure reproduces, and each decoder must
// answer without crashing (the sanitizer build turns memory faults into failures).

#include <gtest/gtest.h>

#include <cstdint>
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

constexpr int kRounds = 4000;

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
  for (int round = 0; round < kRounds; ++round) decode(mutate(seeds[round % seeds.size()], random));
}

TEST(Fuzz, HistoryFilesNeverCrashTheReader) {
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
    const auto args = nlohmann::json::parse(text, nullptr, false);
    if (!args.is_discarded()) (void)gd::contract::decode_args("fuzz", spec, args);
  });
}

TEST(Fuzz, UrlsNeverCrashTheParser) {
  const auto base = gd::url::parse("https://user:pw@example.com:8080/a/b?c#d");
  ASSERT_TRUE(base.has_value());
  fuzz({"https://example.com/a/../b?q=1#f", "http://[::1]:80/", "file:///C:/x", "xn--nxasmq6b.com", "//h/p"},
       [&](const std::string& text) { (void)gd::url::parse(text, &*base); });
}

TEST(Fuzz, ImageHeadersNeverCrashTheFingerprint) {
  // Minimal headers of each format; the mutations reach the decoders' header checks.
  const std::vector<std::string> seeds = {
      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 33),
      std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xc0\0\x11\x08\0\x10\0\x10\x03", 30),
      std::string("GIF89a\x10\0\x10\0\x80\0\0\xff\xff\xff\0\0\0,\0\0\0\0\x10\0\x10\0\0\x02\x02D\x01\0;", 38),
      std::string("RIFF\x24\0\0\0WEBPVP8L\x0d\0\0\0/\x0f\xc0\x07\0\0\0\0\0\0\0\0\0", 33),
      std::string("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0", 38)};
  std::mt19937 random(7);
  for (int round = 0; round < kRounds / 4; ++round) {
    const auto bytes = mutate(seeds[round % seeds.size()], random);
    (void)gd::dedupe::fingerprint(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
}

}  // namespace
