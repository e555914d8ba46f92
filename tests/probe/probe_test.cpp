/*
 * Tests the Prober end to end. It measures images over HTTP from a helper server that can behave
 * in several ways, answers data: and unsupported addresses without the network, keeps time limits
 * and concurrency caps, reports progress in ordered batches, and can be cancelled by cancel(), by
 * a new probe or by backend commands. Answers are compared in their wire JSON form, built by
 * wire() with a fixed key order. Events records what the emitter receives under a mutex, so a test
 * running a probe on another thread can wait for its first event before cancelling. The last tests
 * drive the Backend command table and the facts export text.
 */
#include "probe/probe.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "common/runtime.h"
#include "contract/backend.h"
#include "http/client.h"
#include "support/image_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gd::probe::Facts;
using gd::probe::ProbeLimits;
using gd::probe::Prober;
using nlohmann::ordered_json;

// Reads the size from disk, so expected byte counts follow the fixture files instead of being
// written into the table.
std::uint64_t file_size(const std::string& name) { return fs::file_size(fs::path(PROBE_IMAGE_DIR) / name); }

// tests/probe/probe_server.py over the measuring pictures on `count` free ports.
struct ProbeServer : gd::test::ImageServer {
  explicit ProbeServer(int count = 1) : ImageServer(PROBE_IMAGE_DIR, count) {}
};

// One emitted event as received: its name and a copy of its payload.
struct Recorded {
  std::string name;
  ordered_json payload;
};

// Collects events and lets a test wait for the first one.
class Events {
 public:
  // The returned callable captures this, so the Events object must outlive every probe that may
  // still emit through it.
  gd::EmitEvent emitter() {
    return [this](const std::string& name, const ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
      // Wakes any waiter on every event. The predicate in wait_for_first makes extra wakeups
      // harmless.
      arrived_.notify_all();
    };
  }
  // Returns a copy, so the caller can read it while a probe on another thread keeps emitting.
  std::vector<Recorded> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // True as soon as one event is stored, even one that arrived before the call. False only when
  // limit passes with none.
  bool wait_for_first(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return !events_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Recorded> events_;
};

// The wire form of one answer, written out as the page receives it.
ordered_json wire(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
                  std::optional<std::uint64_t> bytes, const char* format, const char* error) {
  // An absent value becomes JSON null, not a missing key. The keys go in as width, height, bytes,
  // format, error, an order that ordered_json keeps.
  ordered_json out;
  out["width"] = width ? ordered_json(*width) : nullptr;
  out["height"] = height ? ordered_json(*height) : nullptr;
  out["bytes"] = bytes ? ordered_json(*bytes) : nullptr;
  out["format"] = format ? ordered_json(format) : nullptr;
  out["error"] = error ? ordered_json(error) : nullptr;
  return out;
}

// Runs one probe and turns each answer into its wire JSON; the collected events are thrown away.
// body_bytes, when given, is passed on to the prober, and the test below reads one count per
// address from it.
std::vector<ordered_json> probe_json(Prober& prober, const std::vector<std::string>& urls,
                                     std::vector<std::uint64_t>* body_bytes = nullptr) {
  Events events;
  std::vector<ordered_json> out;
  for (const auto& answer : prober.probe(urls, events.emitter(), body_bytes))
    out.push_back(gd::probe::to_json(answer));
  return out;
}

struct HttpCase {
  const char* path;
  ordered_json expected;
};

std::ostream& operator<<(std::ostream& os, const HttpCase& c) { return os << c.path; }

class MeasuringOverHttp : public testing::TestWithParam<HttpCase> {};

TEST_P(MeasuringOverHttp, AnswersSizeBytesAndFormat) {
  ProbeServer server;
  Prober prober;
  // A fresh server and prober for each case, so no state carries over between paths.
  const auto answers = probe_json(prober, {server.url(GetParam().path)});
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0], GetParam().expected);
}

// The first path segment picks the server's behaviour. range, plain, refuse, unsized and lying
// differ in how they answer ranges and totals, and status answers with the given code. unsized
// gives no total, so bytes is null. Under lying, 9007199254740993, one past the accepted
// 9007199254740992, already counts as no size.
INSTANTIATE_TEST_SUITE_P(
    Servers, MeasuringOverHttp,
    testing::Values(
        HttpCase{"/range/baseline.jpg", wire(640, 480, file_size("baseline.jpg"), "jpeg", nullptr)},
        HttpCase{"/range/progressive.jpg", wire(640, 480, file_size("progressive.jpg"), "jpeg", nullptr)},
        HttpCase{"/range/exif-before-frame.jpg",
                 wire(640, 480, file_size("exif-before-frame.jpg"), "jpeg", nullptr)},
        HttpCase{"/plain/exif-before-frame.jpg",
                 wire(640, 480, file_size("exif-before-frame.jpg"), "jpeg", nullptr)},
        HttpCase{"/plain/large.png", wire(2000, 1500, file_size("large.png"), "png", nullptr)},
        HttpCase{"/refuse/anim.gif", wire(123, 45, file_size("anim.gif"), "gif", nullptr)},
        HttpCase{"/unsized/lossy.webp", wire(300, 150, std::nullopt, "webp", nullptr)},
        HttpCase{"/range/viewbox.svg", wire(300, 150, file_size("viewbox.svg"), "svg", nullptr)},
        HttpCase{"/range/still.avif", wire(1920, 1080, file_size("still.avif"), "avif", nullptr)},
        HttpCase{"/range/favicon.ico", wire(48, 48, file_size("favicon.ico"), "ico", nullptr)},
        HttpCase{"/plain/picture.bmp", wire(77, 33, file_size("picture.bmp"), "bmp", nullptr)},
        HttpCase{"/range/truncated.jpg", wire(std::nullopt, std::nullopt, 120, "jpeg", "unreadable header")},
        HttpCase{"/range/page.html",
                 wire(std::nullopt, std::nullopt, file_size("page.html"), nullptr, "not an image")},
        HttpCase{"/range/empty.bin", wire(std::nullopt, std::nullopt, 0, nullptr, "not an image")},
        // A Content-Range total below the bytes sent or past what the page holds exactly is no size.
        HttpCase{"/lying/18446744073709551615/baseline.jpg", wire(640, 480, std::nullopt, "jpeg", nullptr)},
        HttpCase{"/lying/9007199254740993/baseline.jpg", wire(640, 480, std::nullopt, "jpeg", nullptr)},
        HttpCase{"/lying/100/baseline.jpg", wire(640, 480, std::nullopt, "jpeg", nullptr)},
        HttpCase{"/lying/9007199254740992/baseline.jpg", wire(640, 480, 9007199254740992, "jpeg", nullptr)},
        HttpCase{"/status/404", wire(std::nullopt, std::nullopt, std::nullopt, nullptr, "HTTP 404")},
        HttpCase{"/status/503", wire(std::nullopt, std::nullopt, std::nullopt, nullptr, "HTTP 503")}));

// What each kind of server was asked, and how much of each body was read.
TEST(MeasuringOverHttp, ReadsOnlyWhatTheHeaderNeeds) {
  ProbeServer server;
  Prober prober;
  std::vector<std::uint64_t> read;
  const auto answers =
      probe_json(prober,
                 {server.url("/range/large.png"), server.url("/plain/large.png"),
                  server.url("/range/exif-before-frame.jpg"), server.url("/refuse/photo.png")},
                 &read);
  // Every answer must have succeeded before the read counts below mean anything.
  for (const auto& answer : answers) EXPECT_EQ(answer["error"], nullptr) << answer;
  // With ranges, the PNG's size is found within the first request of 65536 bytes, so no more is
  // read.
  EXPECT_LE(read[0], 64U * 1024);
  EXPECT_LT(read[1], 1024U * 1024) << "a server without ranges is dropped once the size is known";
  EXPECT_GT(read[2], 128U * 1024) << "the frame header lies past two 64 KiB Exif segments";

  // stats() records each Range header the server saw for each path; null stands for a request sent
  // without one.
  const auto ranges = server.stats()["ranges"];
  EXPECT_EQ(ranges["/range/large.png"], nlohmann::json::array({"bytes=0-65535"}));
  // The JPEG's second range starts right after the first, at 65536, because the frame header was
  // not in the first window.
  EXPECT_EQ(ranges["/range/exif-before-frame.jpg"],
            nlohmann::json::array({"bytes=0-65535", "bytes=65536-26214399"}));
  // For this path the server saw one ranged request, then one without a range.
  EXPECT_EQ(ranges["/refuse/photo.png"], nlohmann::json::array({"bytes=0-65535", nullptr}));
}

struct LocalCase {
  std::string address;
  ordered_json expected;
};

// Data addresses can be very long, so a case prints only its first 40 characters.
std::ostream& operator<<(std::ostream& os, const LocalCase& c) { return os << c.address.substr(0, 40); }

class MeasuringWithoutNetwork : public testing::TestWithParam<LocalCase> {};

TEST_P(MeasuringWithoutNetwork, AnswersAtOnce) {
  Prober prober;
  const auto answers = probe_json(prober, {GetParam().address});
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0], GetParam().expected);
}

// No server is started here. A data address is decoded in place, and bytes is the decoded body
// length, for example 5 for data:,hello. The upper-case DATA and BASE64 row with spaces is
// expected to decode. Other schemes and unparsable text fail before any request.
INSTANTIATE_TEST_SUITE_P(
    Addresses, MeasuringWithoutNetwork,
    testing::Values(
        LocalCase{"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYGAAAAAE"
                  "AAH2FzhVAAAAAElFTkSuQmCC",
                  wire(1, 1, 69, "png", nullptr)},
        LocalCase{"data:image/svg+xml,%3Csvg%20width='10'%20height='20'/%3E",
                  wire(10, 20, 29, "svg", nullptr)},
        LocalCase{"DATA:image/gif;BASE64, R0lG ODlh AQAB AAAA ACw=", wire(1, 1, 14, "gif", nullptr)},
        LocalCase{"data:,hello", wire(std::nullopt, std::nullopt, 5, nullptr, "not an image")},
        LocalCase{"data:image/png;base64",
                  wire(std::nullopt, std::nullopt, std::nullopt, nullptr, "invalid address")},
        LocalCase{"data:;base64,@@@@",
                  wire(std::nullopt, std::nullopt, std::nullopt, nullptr, "invalid address")},
        LocalCase{"ftp://127.0.0.1/a.png",
                  wire(std::nullopt, std::nullopt, std::nullopt, nullptr, "unsupported address")},
        LocalCase{"file:///etc/passwd",
                  wire(std::nullopt, std::nullopt, std::nullopt, nullptr, "unsupported address")},
        LocalCase{"not a url", wire(std::nullopt, std::nullopt, std::nullopt, nullptr, "invalid address")}));

TEST(Probing, GivesUpOnAnImageAfterItsTimeLimit) {
  ProbeServer server;
  // The server holds the first address for 5000 ms. It must come back as timed out while the
  // second one still measures.
  Prober prober(ProbeLimits{6, 2, std::chrono::milliseconds(800), std::chrono::milliseconds(100)});
  const auto started = std::chrono::steady_clock::now();
  const auto answers =
      probe_json(prober, {server.url("/range/photo.png?delay=5000"), server.url("/range/photo.png")});
  EXPECT_EQ(answers[0]["error"], "timed out");
  EXPECT_EQ(answers[1]["width"], 320);
  // Finishing under 4 s shows that the probe did not wait out the 5 s delay.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(Probing, KeepsAtMostSixInFlightAndTwoPerHost) {
  // Four ports act as four hosts, so the per-host cap shows apart from the overall one.
  ProbeServer server(4);
  Prober prober;
  std::vector<std::string> urls;
  for (int i = 0; i < 24; ++i)
    urls.push_back(server.url("/range/photo.png?delay=150&n=" + std::to_string(i), i % 4));
  const auto answers = probe_json(prober, urls);
  for (const auto& answer : answers) EXPECT_EQ(answer["width"], 320);
  // most holds the highest number of simultaneous requests the server saw, under "all" overall and
  // under each port. "all" must be exactly 6, so the cap is both kept and reached.
  const auto most = server.stats()["most"];
  EXPECT_EQ(most["all"], 6);
  for (const auto& [port, count] : most.items()) EXPECT_LE(count.get<int>(), port == "all" ? 6 : 2) << port;
}

TEST(Probing, ReportsProgressInOrderedBatchesCoveringEveryAddress) {
  ProbeServer server(3);
  Prober prober;
  std::vector<std::string> urls;
  for (int i = 0; i < 60; ++i)
    urls.push_back(server.url("/range/photo.png?delay=20&n=" + std::to_string(i), i % 3));
  // An address that needs no network, making 61 addresses in all.
  urls.push_back("data:,x");
  Events events;
  const auto answers = prober.probe(urls, events.emitter());
  const auto recorded = events.all();
  ASSERT_FALSE(recorded.empty());
  // Fewer than 20 events for 61 addresses means results arrive in batches, not one per event.
  EXPECT_LT(recorded.size(), 20U);
  std::vector<int> seen(urls.size(), 0);
  std::uint64_t last_done = 0;
  for (const auto& event : recorded) {
    EXPECT_EQ(event.name, "probe-progress");
    EXPECT_EQ(event.payload["total"], urls.size());
    const std::uint64_t done = event.payload["done"];
    // done is cumulative: each batch adds exactly its own results. For example, done 10 followed
    // by a batch of 7 must give 17.
    EXPECT_EQ(done, last_done + event.payload["results"].size());
    last_done = done;
    for (const auto& result : event.payload["results"]) {
      const std::size_t index = result["index"];
      ++seen[index];
      ordered_json fields = result;
      // index only places the result. Without it, the batch entry must equal the final answer's
      // wire form.
      fields.erase("index");
      EXPECT_EQ(fields, gd::probe::to_json(answers[index])) << index;
    }
  }
  EXPECT_EQ(last_done, urls.size());
  // Every address appears in exactly one batch: none is left out and none is repeated.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(urls.size()));
}

TEST(Probing, AnEmptyListAnswersEmptyWithoutEvents) {
  Prober prober;
  Events events;
  EXPECT_TRUE(prober.probe({}, events.emitter()).empty());
  EXPECT_TRUE(events.all().empty());
}

// A cancelled probe answers at once: what was measured stands, the rest is "cancelled".
TEST(Probing, CancelStopsTheRunningProbe) {
  ProbeServer server;
  Prober prober;
  Events events;
  std::vector<std::string> urls{"data:,x"};
  for (int i = 0; i < 5; ++i)
    urls.push_back(server.url("/range/photo.png?delay=8000&n=" + std::to_string(i)));
  // The probe runs on another thread so this one can cancel it. The first event shows the probe is
  // under way.
  auto running = std::async(std::launch::async, [&] { return prober.probe(urls, events.emitter()); });
  ASSERT_TRUE(events.wait_for_first(std::chrono::seconds(5)));
  const auto cancelled_at = std::chrono::steady_clock::now();
  prober.cancel();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  // Returning within 2 s of cancel(), far short of the 8 s delays, shows cancel does not wait for
  // pending requests.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(2));
  const auto answers = running.get();
  // The data address had already answered before cancel, so its result stands.
  EXPECT_EQ(answers[0].error, "not an image");
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i].error, "cancelled") << i;
}

TEST(Probing, ANewProbeCancelsTheRunningOne) {
  ProbeServer server;
  Prober prober;
  Events first_events;
  auto first = std::async(std::launch::async, [&] {
    return prober.probe({"data:,x", server.url("/range/photo.png?delay=8000")}, first_events.emitter());
  });
  ASSERT_TRUE(first_events.wait_for_first(std::chrono::seconds(5)));
  // A second probe on the same Prober ends the first. The first then returns within a second, with
  // its pending address cancelled.
  const auto second = probe_json(prober, {server.url("/range/photo.png")});
  ASSERT_EQ(first.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(first.get()[1].error, "cancelled");
  EXPECT_EQ(second[0]["width"], 320);
}

// The command table: a new extraction cancels the probe, and the JSON export writes what
// the probe found.
class TestDesktop : public gd::Desktop {
 public:
  explicit TestDesktop(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  // Records each save request so tests can check the dialog's filter and proposed name, then
  // answers with the fixed path.
  std::optional<std::string> pick_save_path(const gd::SaveDialogRequest& request) override {
    requests.push_back(request);
    return path_;
  }
  gd::Result<void> copy_text(const std::string&) override { return {}; }
  std::vector<gd::SaveDialogRequest> requests;

 private:
  std::string path_;
};

// A fresh data dir and a browser path that does not exist, so the backend finds no real browser
// and writes nowhere shared.
gd::BackendSettings no_browser() {
  gd::BackendSettings settings;
  settings.data_dir = gd::test::make_temp_dir();
  settings.browser_candidates = {"/nonexistent/browser"};
  return settings;
}

struct BackendFixture {
  // Members are initialised in declaration order, so runtime, events and desktop exist before
  // backend is built from them. They are destroyed in reverse, so backend goes first.
  explicit BackendFixture(const std::string& save_path)
      : desktop(save_path), backend(runtime, desktop, events.emitter(), no_browser()) {}

  // Turns the callback reply into a future: success gives the reply's JSON, and failure gives
  // {"err": text}. The promise is shared, so the callback may run after this call returns.
  std::future<ordered_json> invoke(const std::string& command, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<ordered_json>>();
    auto future = promise->get_future();
    backend.invoke(command, args, [promise](const gd::contract::Reply& reply) {
      promise->set_value(reply ? *reply : ordered_json{{"err", reply.error()}});
    });
    return future;
  }

  gd::Runtime runtime{4, 2};
  Events events;
  TestDesktop desktop;
  gd::Backend backend;
};

TEST(ProbeCommands, ANewExtractionCancelsTheProbe) {
  ProbeServer server;
  BackendFixture fixture("");
  auto probe =
      fixture.invoke("probe_images", {{"urls", {"data:,x", server.url("/range/photo.png?delay=8000")}}});
  ASSERT_TRUE(fixture.events.wait_for_first(std::chrono::seconds(5)));
  // The extraction reply is not awaited; only its effect of cancelling the probe is checked.
  fixture.invoke(
      "start_extraction",
      {{"url", "https://example.com"}, {"maxPages", 1}, {"maxImagesPerPage", 10}, {"headless", true}});
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  // bytes 1 is the length of the data address's body, x.
  EXPECT_EQ(probe.get(), ordered_json::parse(R"([
    {"width":null,"height":null,"bytes":1,"format":null,"error":"not an image"},
    {"width":null,"height":null,"bytes":null,"format":null,"error":"cancelled"}])"));
  // Lets the runtime's queued work finish before the fixture is destroyed.
  fixture.runtime.wait_idle();
}

TEST(ProbeCommands, StopProbeAnswersNullAndCancels) {
  ProbeServer server;
  BackendFixture fixture("");
  auto probe =
      fixture.invoke("probe_images", {{"urls", {"data:,x", server.url("/range/photo.png?delay=8000")}}});
  ASSERT_TRUE(fixture.events.wait_for_first(std::chrono::seconds(5)));
  // stop_probe answers with JSON null.
  EXPECT_EQ(fixture.invoke("stop_probe", nlohmann::json::object()).get(), nullptr);
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(probe.get()[1]["error"], "cancelled");
  fixture.runtime.wait_idle();
}

TEST(ProbeCommands, SaveAsJsonWritesTheMeasuredFactsOfTheSelection) {
  ProbeServer server;
  const fs::path dir = gd::test::make_temp_dir();
  BackendFixture fixture((dir / "out.json").string());
  const std::string png = server.url("/range/photo.png");
  const std::string missing = server.url("/status/404");
  // The probe must finish first, so the export can use its measured facts.
  ASSERT_TRUE(fixture.invoke("probe_images", {{"urls", {png, missing}}}).get().is_array());
  // The selection mixes a measured image, an address never probed and one that failed with 404.
  // Only the measured one gets values; the others get null fields.
  EXPECT_EQ(
      fixture.invoke("save_urls_json", {{"images", {png, "https://unmeasured.example/pic", missing}}}).get(),
      nullptr);
  ASSERT_EQ(fixture.desktop.requests.size(), 1U);
  EXPECT_EQ(fixture.desktop.requests[0].filter_name, "JSON file");
  EXPECT_EQ(fixture.desktop.requests[0].patterns, std::vector<std::string>{"*.json"});
  EXPECT_EQ(fixture.desktop.requests[0].proposed_name, "image_urls.json");
  std::ifstream in(dir / "out.json", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // File names are numbered from 0001 in selection order. A last path segment with no image
  // extension gets .jpg, so pic becomes 0002_pic.jpg and 404 becomes 0003_404.jpg.
  const auto expected = ordered_json::array({ordered_json{{"url", png},
                                                          {"file_name", "0001_photo.png"},
                                                          {"width", 320},
                                                          {"height", 200},
                                                          {"bytes", file_size("photo.png")},
                                                          {"format", "png"}},
                                             ordered_json{{"url", "https://unmeasured.example/pic"},
                                                          {"file_name", "0002_pic.jpg"},
                                                          {"width", nullptr},
                                                          {"height", nullptr},
                                                          {"bytes", nullptr},
                                                          {"format", nullptr}},
                                             ordered_json{{"url", missing},
                                                          {"file_name", "0003_404.jpg"},
                                                          {"width", nullptr},
                                                          {"height", nullptr},
                                                          {"bytes", nullptr},
                                                          {"format", nullptr}}});
  // The file is the 2-space-indented JSON followed by one trailing newline.
  EXPECT_EQ(text, expected.dump(2) + "\n");
  fs::remove_all(dir);
}

TEST(FactsExport, GainsAThumbnailFieldOnlyWhenThumbnailsAreGiven) {
  const Prober prober;
  const auto without = ordered_json::parse(
      gd::probe::facts_export_text({"https://e.example/cat.png"}, {"0001_cat.png"}, prober));
  EXPECT_FALSE(without[0].contains("thumbnail_url"));
  const auto with = ordered_json::parse(gd::probe::facts_export_text(
      {"https://e.example/cat.png", "https://e.example/dog.png"}, {"0001_cat.png", "0002_dog.png"}, prober,
      {"https://e.example/cat-300x200.png", ""}));
  // thumbnail_url is appended last, after the same fields as without thumbnails. An empty
  // thumbnail stays as an empty string and is not dropped.
  EXPECT_EQ(with[0].back(), "https://e.example/cat-300x200.png");
  EXPECT_EQ(with[0].size(), without[0].size() + 1);
  EXPECT_EQ(with[1]["thumbnail_url"], "");
}

}  // namespace
