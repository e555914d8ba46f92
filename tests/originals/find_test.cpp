/*
 * Tests the search that turns thumbnail addresses into proven originals, served by a local image
 * server. Finder::find takes the addresses, user rules, the built-in switch, a thread pool for
 * blocking work, an event emitter and an optional Traffic record. It returns one answer per
 * address, null where no candidate proved to be a larger copy of the same shape. The tests cover
 * the shape rule, one mixed run with its traffic and progress events, how notes about skipped user
 * rules reach the events, cancellation, and the backend commands run end to end through a separate
 * process.
 */
#include "originals/find.h"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "support/backend_process.h"
#include "support/image_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gd::originals::BuiltIn;
using gd::originals::Finder;
using gd::originals::Traffic;
using gd::originals::UserRules;
using gd::probe::PixelSize;
using nlohmann::ordered_json;

// Expected byte counts come from the test images on disk, so they follow the files rather than
// fixed numbers.
std::uint64_t file_size(const std::string& name) {
  return fs::file_size(fs::path(ORIGINALS_IMAGE_DIR) / name);
}

struct OriginalsServer : gd::test::ImageServer {
  OriginalsServer() : ImageServer(ORIGINALS_IMAGE_DIR) {}
};

// Gathers every progress payload; the lock keeps pushes from concurrent emits from colliding.
struct Recorder {
  std::mutex mutex;
  std::vector<ordered_json> payloads;
  // Any event under another name fails the test.
  gd::EmitEvent emitter() {
    return [this](const std::string& name, const ordered_json& payload) {
      EXPECT_EQ(name, "originals-progress");
      std::lock_guard lock(mutex);
      payloads.push_back(payload);
    };
  }
};

// Builds the JSON that to_json must give for a proven original: url, pixel size, file size on
// disk, format and the producing rule.
ordered_json found(const std::string& url, std::uint32_t width, std::uint32_t height, const std::string& file,
                   const char* format, const char* rule) {
  return ordered_json{{"url", url},       {"width", width}, {"height", height}, {"bytes", file_size(file)},
                      {"format", format}, {"rule", rule}};
}

// Worked numbers: 300x200 has aspect 1.5. 1200x816 has about 1.4706, which is 1.96 % lower and
// accepted. 1200x820 has about 1.4634, which is 2.4 % lower and refused. Equal or smaller area, a
// different shape and any zero side are also refused.
TEST(Shape, LargerAreaAndAspectWithinTwoPercent) {
  struct Row {
    PixelSize result, candidate;
    bool accepted;
  };
  const Row rows[] = {
      {{300, 200}, {1200, 800}, true},  {{300, 200}, {1200, 816}, true},  // 1.96 % off
      {{300, 200}, {1200, 820}, false},                                   // 2.4 % off
      {{300, 200}, {300, 200}, false},  {{300, 200}, {299, 200}, false},  // not larger
      {{300, 200}, {1200, 600}, false}, {{0, 200}, {1200, 800}, false},  {{300, 200}, {0, 0}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(gd::originals::larger_same_shape(row.result, row.candidate), row.accepted)
        << row.candidate.width << "x" << row.candidate.height;
  }
}

// One run over every kind of address: proven originals are answered, every trap is null.
TEST(FindOriginals, AnswersOnlyProvenLargerCopiesOfTheSamePicture) {
  OriginalsServer server;
  // Two threads for the blocking work that find hands off.
  asio::thread_pool blocking(2);
  Recorder events;
  Traffic traffic;
  Finder finder;
  // The first three addresses each prove an original through a different built-in rule, and
  // kite-150x100 must reach the same original as kite-300x200. All the others must answer null.
  const std::vector<std::string> urls = {
      server.url("/plain/wp/kite-300x200.jpg"),     server.url("/plain/shop/boat_300x.jpg"),
      server.url("/plain/gallery/thumbs/tree.png"), server.url("/plain/wp/swap-300x200.jpg"),
      server.url("/plain/wp/same-300x200.jpg"),     server.url("/plain/wp/wide-300x200.jpg"),
      server.url("/plain/wp/gone-300x200.jpg"),     server.url("/guarded/wp/lock-300x200.jpg"),
      server.url("/plain/wp/kite-150x100.jpg"),     server.url("/plain/wp/kite.jpg"),
      "data:image/png;base64,iVBORw0KGgo=",         server.url("/plain/wp/missing-300x200.jpg")};
  // Traffic gathers, per address, how many requests were made and how many bytes were read.
  const auto answers = finder.find(urls, UserRules(), BuiltIn::On, blocking, events.emitter(), &traffic);
  std::vector<ordered_json> got;
  for (const auto& answer : answers) got.push_back(gd::originals::to_json(answer));
  // Both kite thumbnails, at indexes 0 and 8, expect this one answer.
  const auto kite = found(server.url("/plain/wp/kite.jpg"), 1200, 800, "wp/kite.jpg", "jpeg", "size suffix");
  const std::vector<ordered_json> expected = {
      kite,
      found(server.url("/plain/shop/boat.jpg"), 1200, 800, "shop/boat.jpg", "jpeg", "underscore size"),
      found(server.url("/plain/gallery/full/tree.png"), 1200, 800, "gallery/full/tree.png", "png",
            "size folder"),
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      kite,
      nullptr,
      nullptr,
      nullptr};
  EXPECT_EQ(got, expected);

  // Two results shared the original: it was read once. The misshapen one was read no
  // further than its header; no address was asked more than twice.
  EXPECT_EQ(traffic.requests[server.url("/plain/wp/kite.jpg")], 1U);
  // wide.jpg is over 256 KiB on disk, yet fewer than 64 KiB of it were read.
  EXPECT_LT(traffic.bytes[server.url("/plain/wp/wide.jpg")], 64U * 1024);
  EXPECT_GT(file_size("wp/wide.jpg"), 256U * 1024);
  for (const auto& [url, count] : traffic.requests) EXPECT_LE(count, 2U) << url;
  // The folder rule's candidates were tried in order until one held.
  EXPECT_EQ(traffic.requests[server.url("/plain/gallery/tree.png")], 1U);
  EXPECT_EQ(traffic.requests[server.url("/plain/gallery/original/tree.png")], 1U);
  // Parent folder and original were each asked once, full held, and large was never asked.
  EXPECT_EQ(traffic.requests.count(server.url("/plain/gallery/large/tree.png")), 0U);

  // Progress: batches whose results name each address once and whose last one counts all.
  std::vector<int> seen(urls.size(), 0);
  // Each payload repeats the total and carries a batch of results with an index and an answer.
  // Across all payloads each index must appear exactly once, with the same answer find returned.
  ASSERT_FALSE(events.payloads.empty());
  for (const auto& payload : events.payloads) {
    EXPECT_EQ(payload["total"], urls.size());
    EXPECT_EQ(payload["notes"], ordered_json::array());
    for (const auto& result : payload["results"]) {
      const auto index = result["index"].get<std::size_t>();
      ++seen.at(index);
      EXPECT_EQ(result["original"], expected[index]);
    }
  }
  // The last payload's done count equals the number of addresses.
  EXPECT_EQ(events.payloads.back()["done"], urls.size());
  EXPECT_EQ(seen, std::vector<int>(urls.size(), 1));
  const auto stats = server.stats();
  EXPECT_LE(stats["most"]["all"].get<int>(), 2) << "the per-host limit";
}

TEST(FindOriginals, UserRulesComeFirstAndTheirBadAddressesAreNotedOnce) {
  OriginalsServer server;
  asio::thread_pool blocking(2);
  Recorder events;
  Finder finder;
  auto rules = UserRules::parse({R"(/(\w+)_300x\.jpg → /$1_big.jpg → /$1.jpg)", R"(^http:// → http://[)"});
  ASSERT_TRUE(rules) << rules.error();
  // Built-ins are off, so the kite address has no candidate and answers null. The boat's answer
  // comes from the second replacement after the first one fails, and it is labelled with the find
  // expression.
  const auto answers =
      finder.find({server.url("/plain/shop/boat_300x.jpg"), server.url("/plain/wp/kite-300x200.jpg")}, *rules,
                  BuiltIn::Off, blocking, events.emitter());
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(gd::originals::to_json(answers[0]), found(server.url("/plain/shop/boat.jpg"), 1200, 800,
                                                      "shop/boat.jpg", "jpeg", R"(user: /(\w+)_300x\.jpg)"));
  EXPECT_FALSE(answers[1]);
  // Notes are gathered from every payload. Only one is expected, though the bad rule matches both
  // http addresses.
  ordered_json notes = ordered_json::array();
  for (const auto& payload : events.payloads)
    for (const auto& note : payload["notes"]) notes.push_back(note);
  EXPECT_EQ(notes, ordered_json::array(
                       {"Rule skipped: ^http:// → http://[ made an address that is not a web address"}));
}

TEST(FindOriginals, CancelAnswersTheUnfinishedAddressesNull) {
  OriginalsServer server;
  asio::thread_pool blocking(2);
  Recorder events;
  Finder finder;
  // find blocks until every address is settled, so it runs on another thread while this one
  // cancels it.
  auto search = std::async(std::launch::async, [&] {
    return finder.find({server.url("/plain/wp/kite-300x200.jpg?delay=8000")}, UserRules(), BuiltIn::On,
                       blocking, events.emitter());
  });
  // Gives the search time to start its request before the cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  finder.cancel();
  // Cancel must make find return within three seconds, answering the still-pending address null.
  ASSERT_EQ(search.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  const auto answers = search.get();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_FALSE(answers[0]);
}

// Through the headless runner: the command table's arguments, answers and errors.
TEST(OriginalsCommands, FindPreviewAndRefuseInvalidRules) {
  OriginalsServer server;
  const std::string thumb = server.url("/plain/wp/kite-300x200.jpg");
  // Commands are JSON lines with an id, a command name and its arguments; replies carry the same
  // id with ok or err.
  const ordered_json find{{"id", 1}, {"cmd", "find_originals"}, {"args", {{"urls", {thumb}}}}};
  // Previews candidates without fetching: one list per url. With built-ins off, the user rule
  // renames the thumbnail, and the data address gets an empty list.
  const ordered_json preview{
      {"id", 2},
      {"cmd", "original_candidates"},
      {"args", {{"urls", {thumb, "data:,x"}}, {"rules", {"kite → bird"}}, {"builtIn", false}}}};
  // An invalid rule makes find_originals reply err with parse's message instead of searching.
  const ordered_json invalid{
      {"id", 3}, {"cmd", "find_originals"}, {"args", {{"urls", {thumb}}, {"rules", {"(kite → bird"}}}}};
  const ordered_json stop{{"id", 4}, {"cmd", "stop_originals"}, {"args", ordered_json::object()}};
  // The three commands go to a backend with a fresh temporary data directory, and replies are
  // looked up by id.
  const auto run = gd::test::run_backend({"--data-dir", gd::test::make_temp_dir()},
                                         {find.dump(), preview.dump(), invalid.dump()});
  EXPECT_EQ(run.reply(1),
            ordered_json({{"id", 1},
                          {"ok", ordered_json::array({found(server.url("/plain/wp/kite.jpg"), 1200, 800,
                                                            "wp/kite.jpg", "jpeg", "size suffix")})}}));
  EXPECT_EQ(
      run.reply(2),
      ordered_json({{"id", 2},
                    {"ok", ordered_json::parse(R"([[{"url":")" + server.url("/plain/wp/bird-300x200.jpg") +
                                               R"(","rule":"user: kite"}],[]])")}}));
  EXPECT_EQ(run.reply(3),
            ordered_json(
                {{"id", 3}, {"err", "Rule 1 ((kite → bird) is not a valid expression: missing ): (kite"}}));
  EXPECT_FALSE(run.events("originals-progress").empty());
  // Stopping runs alone: every command of a run starts at once, so it would stop the search.
  const auto stopped = gd::test::run_backend({"--data-dir", gd::test::make_temp_dir()}, {stop.dump()});
  // With no search running, stop still replies ok with null.
  EXPECT_EQ(stopped.reply(4), ordered_json({{"id", 4}, {"ok", nullptr}}));
}

}  // namespace
