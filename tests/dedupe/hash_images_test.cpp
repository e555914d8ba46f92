/*
 * Runs hash_images against a local Python image server and checks that each address gets its own
 * answer in input order. Progress events must be counted on the calling thread. ImageServer serves
 * the fixture pictures plus routes for statuses, redirects, delays and padding, and reports what
 * it saw through /stats. The fixture hands hash_images a two-thread pool and an Events recorder.
 * The last test runs the whole back end instead, to measure its peak memory.
 */
#include "dedupe/hash_images.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "support/backend_process.h"
#include "support/local_server.h"

namespace {

using Answers = std::vector<std::optional<std::string>>;

constexpr const char* kFlat = "AAAAAAAAAAA";
constexpr const char* kRising = "//////////8";
constexpr const char* kBands = "qqqqqqqqqqo";

// tests/dedupe/image_server.py on a free port of 127.0.0.1, for the lifetime of the object.
class ImageServer : public gd::testing::LocalServer {
 public:
  ImageServer() : LocalServer(GLIMMERDOCK_SOURCE_DIR "/tests/dedupe/image_server.py", {DEDUPE_IMAGE_DIR}) {}

  // Fetches /stats with a default client and gives null if no client can be made; parse throws if
  // the body is not JSON.
  nlohmann::json stats() const {
    auto client = gd::http::Client::create({});
    if (!client) return nullptr;
    gd::http::Request request;
    request.url = url("/stats");
    return nlohmann::json::parse(client->send(request).body);
  }
};

// Every hash-progress event, with the thread that sent it.
struct Events {
  std::mutex mutex;
  std::vector<nlohmann::ordered_json> payloads;
  std::vector<std::thread::id> threads;

  // The mutex guards both vectors because the emitter may be called from any thread; each call
  // records payload and thread id at the same index.
  gd::EmitEvent emitter() {
    return [this](const std::string& name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      EXPECT_EQ(name, "hash-progress");
      payloads.push_back(payload);
      threads.push_back(std::this_thread::get_id());
    };
  }

  // done runs 1, 2, …, total in order, every event sent from the calling thread.
  void expect_counted_on_this_thread(std::size_t total) {
    std::lock_guard lock(mutex);
    ASSERT_EQ(payloads.size(), total);
    for (std::size_t i = 0; i < total; ++i) {
      // Comparing ordered_json dumps checks key order and exact values, so any reordering or extra
      // key fails.
      EXPECT_EQ(payloads[i].dump(), nlohmann::ordered_json({{"done", i + 1}, {"total", total}}).dump());
      EXPECT_EQ(threads[i], std::this_thread::get_id());
    }
  }
};

class HashImages : public testing::Test {
 protected:
  Answers hash(const std::vector<std::string>& urls) {
    auto answers = gd::dedupe::hash_images(urls, pool_, events_.emitter());
    EXPECT_TRUE(answers.has_value());
    // A failed call is reported and becomes an empty list, so the caller's comparison fails
    // instead of dereferencing nothing.
    return answers ? *answers : Answers{};
  }

  asio::thread_pool pool_{2};
  Events events_;
  ImageServer server_;
};

TEST_F(HashImages, EmptyListAnswersEmptyWithoutEvents) {
  EXPECT_EQ(hash({}), Answers{});
  events_.expect_counted_on_this_thread(0);
}

TEST_F(HashImages, AnswersEveryAddressInItsOwnSlot) {
  const std::string base = server_.url("");
  const std::vector<std::string> urls{
      server_.url("/img/rising.png"),
      "data:image/png;base64,iVBORw0KGgo=",
      "DATA:image/png;base64,iVBORw0KGgo=",
      server_.url("/status/404"),
      server_.url("/status/500"),
      server_.url("/redirect/1/bands.png"),
      server_.url("/redirect/10/uniform.png"),
      server_.url("/redirect/11/uniform.png"),
      server_.url("/img/picture.svg"),
      server_.url("/img/rising.png/photo.svg"),
      server_.url("/img/uniform.jpg"),
      "127.0.0.1/img/uniform.png",
      server_.url("/img/uniform.png\r\nX-Injected: 1"),
      "ftp://127.0.0.1/uniform.png",
  };
  // data: addresses in either case get null without a fetch, as do 404 and 500. One and ten
  // redirects are followed, but eleven give null. picture.svg gives null, but rising.png/photo.svg
  // gives kRising, so the address's ending does not decide. A schemeless address, one with CR LF
  // and an ftp address all get null.
  const Answers expected{kRising, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         kBands,  kFlat,        std::nullopt, std::nullopt, kRising,
                         kFlat,   std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(hash(urls), expected);
  events_.expect_counted_on_this_thread(urls.size());
}

// Fingerprints read addresses like downloads do, with the URL Standard's parser.
TEST_F(HashImages, ReadsRawSpacesAndBackslashesAsTheUrlStandardDoes) {
  std::string backslashes = server_.url("/img/uniform.png");
  std::replace(backslashes.begin() + 7, backslashes.end(), '/', '\\');
  const Answers expected{kFlat, kFlat};
  EXPECT_EQ(hash({server_.url("/img/uniform.png/with space.png"), backslashes}), expected);
}

TEST_F(HashImages, AcceptsABodyOfExactly25MiBAndNoMore) {
  const Answers expected{kRising, std::nullopt};
  // 26214400 is 25 × 1024 × 1024; one byte more gives null.
  EXPECT_EQ(hash({server_.url("/padded/rising.png/26214400"), server_.url("/padded/rising.png/26214401")}),
            expected);
}

TEST_F(HashImages, KeepsInputOrderWhateverFinishesFirstWithSixInFlight) {
  // The earliest addresses answer last, so completion order is the reverse of input order.
  const std::vector<std::string> names{"rising.png",  "uniform.png", "bands.png",   "rising.bmp",
                                       "uniform.gif", "bands.webp",  "rising.jpg",  "uniform.webp",
                                       "bands.gif",   "rising.webp", "uniform.bmp", "bands.bmp"};
  const std::vector<const char*> fingerprints{kRising, kFlat, kBands};
  std::vector<std::string> urls;
  Answers expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Delays fall from 1200 ms for the first address to 100 ms for the last; i % 3 follows the
    // rising, uniform, bands pattern of the names.
    urls.push_back(server_.url("/img/" + names[i] + "?delay=" + std::to_string(100 * (names.size() - i))));
    expected.emplace_back(fingerprints[i % 3]);
  }
  EXPECT_EQ(hash(urls), expected);
  events_.expect_counted_on_this_thread(urls.size());
  // At most six requests were active at once, although the pool has only two threads.
  EXPECT_EQ(server_.stats()["max_active"], 6);
}

TEST_F(HashImages, FetchesRepeatsAgainWithItsUserAgentAndTheAddressAsReferer) {
  const std::string address = server_.url("/img/uniform.png?delay=0");
  // Repeats are fetched again rather than reused, three requests in all, each with the fixed user
  // agent and the address itself as Referer.
  EXPECT_EQ(hash({address, address, address}), (Answers{kFlat, kFlat, kFlat}));
  const nlohmann::json seen = server_.stats()["requests"]["/img/uniform.png"];
  EXPECT_EQ(seen["count"], 3);
  EXPECT_EQ(seen["user_agent"], "Mozilla/5.0 (compatible; Glimmerdock)");
  EXPECT_EQ(seen["referer"], address);
}

// The back end's peak memory while six hostile pictures are in progress at once: a tiny
// frame on a huge animated canvas, a whole-canvas lossless frame, and a 16-bit interlaced PNG
// at the decoding limit. Each costs hundreds of megabytes or more when decoded naively.
TEST_F(HashImages, HostilePicturesKeepTheWholeProcessUnder600MB) {
  const std::vector<std::string> names{"hostile.small-frame.webp", "hostile.whole-frame.webp",
                                       "hostile.interlaced.png"};
  nlohmann::json urls = nlohmann::json::array();
  for (int copy = 0; copy < 2; ++copy) {
    for (const auto& name : names)
      urls.push_back(server_.url("/img/" + name + "?copy=" + std::to_string(copy)));
  }
  const nlohmann::json request{{"id", 1}, {"cmd", "hash_images"}, {"args", {{"urls", urls}}}};
  // The address sanitizer's quarantine keeps freed memory on purpose; it is no part of the
  // program's own peak.
  const auto run = gd::test::run_backend(
      {}, {request.dump()}, "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16\";");
  // Copies follow name order, so the whole-frame WebP is null in both rounds and the other two
  // give kFlat.
  const nlohmann::ordered_json expected{kFlat, nullptr, kFlat, kFlat, nullptr, kFlat};
  EXPECT_EQ(run.reply(1)["ok"], expected) << run.stderr_text;

  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // RUSAGE_CHILDREN gives the largest resident size among terminated, waited-for children, the
  // back end run above among them; ru_maxrss is in kilobytes on Linux, hence the factor 1024.
  const long peak_bytes = usage.ru_maxrss * 1024L;
  EXPECT_LT(peak_bytes, 600'000'000L) << "peak resident memory of the back end";
}

}  // namespace
