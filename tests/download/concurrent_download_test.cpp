// Folder and ZIP downloads over several connections, against three local servers that stand
// for three hosts (one port each).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <thread>

#include "download/commands.h"
#include "download/fetch.h"
#include "support.h"
#include "support/temp_dir.h"

namespace {

using gd::test::complete;
using gd::test::Event;
using gd::test::progress;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Event log_line(const std::string& text) { return {"download-log", nlohmann::ordered_json(text).dump()}; }

gd::download::DownloadOptions parallel(unsigned connections, unsigned per_host = 2) {
  gd::download::DownloadOptions options;
  options.connections = connections;
  options.per_host = per_host;
  return options;
}

enum class Kind { Folder, Zip };

class ConcurrentDownload : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (auto& server : servers_) server = std::make_unique<gd::test::DownloadServer>();
  }
  static void TearDownTestSuite() {
    for (auto& server : servers_) server.reset();
  }

  static std::string url(int server, const std::string& path) { return servers_.at(server)->url(path); }
  static std::string host(int server) { return "127.0.0.1:" + std::to_string(servers_.at(server)->port()); }

  static nlohmann::json stats(int server) {
    auto client = gd::download::DownloadClient::create();
    auto body = gd::test::fetch_bytes(*client, url(server, "/stats"), gd::download::ContentTypeCheck::Skip);
    return nlohmann::json::parse(std::get<std::string>(body));
  }

  static std::vector<Event> run(Kind kind, std::vector<std::string> images, const fs::path& destination,
                                gd::download::DownloadOptions options) {
    gd::test::EventLog log;
    if (kind == Kind::Folder)
      gd::download::start_folder_download(std::move(images), destination.string(), log.emitter(),
                                          std::move(options))();
    else
      gd::download::start_zip_download(std::move(images), destination.string(), log.emitter(),
                                       std::move(options))();
    EXPECT_FALSE(gd::download::download_active());
    return log.events();
  }

  // Progress events sorted by position, the other events left out.
  static std::vector<Event> progress_by_position(std::vector<Event> events) {
    std::erase_if(events, [](const Event& e) { return e.name != "download-progress"; });
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
      return nlohmann::json::parse(a.payload)["current"] < nlohmann::json::parse(b.payload)["current"];
    });
    return events;
  }

  gd::test::TempDir dir_;

 private:
  static inline std::array<std::unique_ptr<gd::test::DownloadServer>, 3> servers_;
};

// 30 images over three hosts whose answers come after random delays: the files, the archive
// (byte for byte), the progress per position and the totals are those of a one-connection run.
TEST_F(ConcurrentDownload, ResultsDoNotDependOnTheOrderFetchesFinish) {
  std::vector<std::string> images;
  for (int i = 0; i < 30; ++i)
    images.push_back(
        url(i % 3, "/jitter/150/p" + std::to_string(i) + ".png?bytes=" + std::to_string(1000 + i)));
  images.push_back(url(0, "/status/404/missing.png"));
  images.push_back(url(1, "/ct/text%2Fhtml/page.png"));
  images.push_back(url(2, "/image/p0.png?bytes=1000"));  // the same last piece as the first: another name

  for (const Kind kind : {Kind::Folder, Kind::Zip}) {
    SCOPED_TRACE(kind == Kind::Folder ? "folder" : "zip");
    const fs::path one = dir_.path() / (kind == Kind::Folder ? "one" : "one.zip");
    const fs::path six = dir_.path() / (kind == Kind::Folder ? "six" : "six.zip");
    if (kind == Kind::Folder) {
      fs::create_directory(one);
      fs::create_directory(six);
    }
    const auto sequential = run(kind, images, one, parallel(1));
    const auto concurrent = run(kind, images, six, parallel(6));
    EXPECT_EQ(progress_by_position(concurrent), progress_by_position(sequential));
    EXPECT_EQ(concurrent.back(), sequential.back());
    EXPECT_EQ(concurrent.back(), kind == Kind::Folder ? complete(31, 2, 0) : complete(32, 1, 0));
    if (kind == Kind::Folder) {
      const auto names = gd::test::list_dir(one);
      ASSERT_EQ(gd::test::list_dir(six), names);
      for (const auto& name : names)
        EXPECT_EQ(gd::test::read_file(six / name), gd::test::read_file(one / name));
    } else {
      EXPECT_EQ(gd::test::read_file(six), gd::test::read_file(one));
    }
  }
}

struct CapCase {
  unsigned connections;
  unsigned per_host;
  int hosts;
  int expected_max;  // requests open at once on each host
};

class ConcurrentCaps : public ConcurrentDownload, public testing::WithParamInterface<CapCase> {};

// Each server counts the requests it has open at once; slow answers keep them open long enough
// for the caps to be reached.
TEST_P(ConcurrentCaps, NeitherCapIsEverExceeded) {
  const auto& c = GetParam();
  std::vector<int> before;
  for (int h = 0; h < c.hosts; ++h) before.push_back(stats(h)["max_open"]);
  std::vector<std::string> images;
  const std::string tag = std::to_string(c.connections) + "-" + std::to_string(c.per_host);
  for (int i = 0; i < 8 * c.hosts; ++i)
    images.push_back(url(i % c.hosts, "/delay/150/cap" + tag + "-" + std::to_string(i) + ".png"));
  const auto events = run(Kind::Folder, images, dir_.path(), parallel(c.connections, c.per_host));
  EXPECT_EQ(events.back(), complete(8 * c.hosts, 0, 0));
  for (int h = 0; h < c.hosts; ++h) {
    // The servers live through the suite; a run only ever raises their high-water mark.
    const int max_open = stats(h)["max_open"];
    EXPECT_LE(max_open, std::max(c.expected_max, before[h]));
    if (before[h] < c.expected_max) {
      EXPECT_EQ(max_open, c.expected_max) << "host " << h;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConcurrentCaps,
                         testing::Values(CapCase{2, 6, 1, 2}, CapCase{6, 2, 3, 2}, CapCase{4, 6, 1, 4}),
                         [](const auto& param_info) {
                           const CapCase& c = param_info.param;
                           return std::to_string(c.connections) + "Connections" + std::to_string(c.per_host) +
                                  "PerHost" + std::to_string(c.hosts) + "Hosts";
                         });

struct SlowDownCase {
  std::string retry_after;  // as /busy takes it: none or s<N>
};

class ConcurrentSlowDown : public ConcurrentDownload, public testing::WithParamInterface<SlowDownCase> {};

// Host 0 answers its first request with 429; host 1 never does. Host 0 alone goes to one at
// a time, is left alone for as long as it asked, and gets back to two after ten successes.
TEST_P(ConcurrentSlowDown, SlowsOnlyThatHostAndRecovers) {
  const std::string after = GetParam().retry_after;
  std::vector<std::string> images;
  const std::string tag = "slow-" + after + "-";
  const std::string first = "/busy/429/1/" + after + "/" + tag + "first.png";
  images.push_back(url(0, first));
  for (int i = 0; i < 14; ++i) {
    images.push_back(url(0, "/delay/50/" + tag + "a" + std::to_string(i) + ".png"));
    images.push_back(url(1, "/delay/50/" + tag + "b" + std::to_string(i) + ".png"));
  }
  const auto events = run(Kind::Folder, images, dir_.path(), parallel(4));
  EXPECT_EQ(events.back(), complete(29, 0, 0));
  std::vector<Event> lines;
  std::copy_if(events.begin(), events.end(), std::back_inserter(lines),
               [](const Event& e) { return e.name == "download-log"; });
  EXPECT_EQ(lines, (std::vector<Event>{log_line(host(0) + ": slowing to 1 at a time (429)"),
                                       log_line(host(0) + ": back to 2 at a time")}));

  if (after == "none") return;
  // No request to host 0 began in the second after the 429 was sent (one the client sent before
  // it heard of the 429 may arrive just after).
  const auto server = stats(0);
  const double refused_at = server["answers"][first][0][1];
  for (const auto& start : server["starts"]) {
    const double at = start[1];
    const std::string path = start[0];
    if (path.find(tag) == std::string::npos || at <= refused_at + 0.02) continue;
    EXPECT_GE(at, refused_at + 0.99) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ConcurrentSlowDown, testing::Values(SlowDownCase{"none"}, SlowDownCase{"s1"}),
                         [](const auto& param_info) { return param_info.param.retry_after; });

// The folder goes away once the first image is saved, with others in flight: each of them
// fails as a failed write does (a console line, no event), the totals add up, and the run
// makes nothing at the vanished path.
TEST_F(ConcurrentDownload, FolderVanishingWithRequestsInFlightFailsEachWrite) {
  const fs::path folder = dir_.path() / "target";
  fs::create_directory(folder);
  std::vector<std::string> images;
  for (int i = 0; i < 8; ++i) images.push_back(url(i % 3, "/delay/200/v" + std::to_string(i) + ".png"));
  gd::test::EventLog log;
  auto emit = log.emitter();
  gd::download::start_folder_download(
      images, folder.string(),
      [&](const std::string& name, const nlohmann::ordered_json& payload) {
        emit(name, payload);
        if (name == "download-progress") fs::remove_all(folder);
      },
      parallel(4))();
  const auto events = log.events();
  const auto done = std::count_if(events.begin(), events.end(), [](const Event& e) {
    return e.name == "download-progress" && e.payload.find("\"done\"") != std::string::npos;
  });
  const auto vanished = std::count_if(events.begin(), events.end(), [](const Event& e) {
    return e.name == "download-log" && e.payload.find("(the folder no longer exists)") != std::string::npos;
  });
  EXPECT_GE(done, 1);
  EXPECT_EQ(done + vanished, 8);
  EXPECT_EQ(events.back(), complete(static_cast<unsigned>(done), static_cast<unsigned>(vanished), 0));
  EXPECT_FALSE(fs::exists(folder));
}

// Another run ending clears download_active: a run with requests in flight stops them within
// a second, sends its totals last and leaves no file, finished or not.
TEST_F(ConcurrentDownload, StoppedRunEndsItsRequestsWithinASecond) {
  for (const Kind kind : {Kind::Folder, Kind::Zip}) {
    SCOPED_TRACE(kind == Kind::Folder ? "folder" : "zip");
    const fs::path folder = dir_.path() / (kind == Kind::Folder ? "stop-folder" : "stop-zip");
    fs::create_directory(folder);
    const fs::path destination = kind == Kind::Folder ? folder : folder / "images.zip";
    std::vector<std::string> images;
    for (int i = 0; i < 6; ++i) images.push_back(url(i % 3, "/delay/5000/s" + std::to_string(i) + ".png"));
    gd::test::EventLog log;
    auto start =
        kind == Kind::Folder
            ? gd::download::start_folder_download(images, destination.string(), log.emitter(), parallel(6))
            : gd::download::start_zip_download(images, destination.string(), log.emitter(), parallel(6));
    std::thread worker(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    gd::test::TempDir other;
    run(Kind::Folder, {}, other.path(), {});
    const auto stopped = Clock::now();
    worker.join();
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(1));
    EXPECT_EQ(log.events(), (std::vector<Event>{complete(0, 0, 0)}));
    if (kind == Kind::Folder)
      EXPECT_EQ(gd::test::list_dir(folder), std::vector<std::string>{});
    else
      EXPECT_EQ(gd::test::list_dir(folder), std::vector<std::string>{"images.zip"});
  }
}

// The seams for a record of saved images: `skip` leaves an image out before any request, and
// `saved` hears each saved image with its place, address, destination and bytes' SHA-256, in
// one run over one connection and over several alike.
TEST_F(ConcurrentDownload, HooksSkipBeforeAnyRequestAndHearEverySavedImage) {
  for (const unsigned connections : {1u, 6u}) {
    for (const Kind kind : {Kind::Folder, Kind::Zip}) {
      SCOPED_TRACE(std::to_string(connections) + (kind == Kind::Folder ? " folder" : " zip"));
      const std::string tag = "hook" + std::to_string(connections) + (kind == Kind::Folder ? "f" : "z");
      const std::vector<std::string> images = {url(0, "/image/" + tag + "a.png?bytes=3000"),
                                               url(1, "/image/" + tag + "b.png"),
                                               url(2, "/image/" + tag + "c.png?bytes=500")};
      const fs::path folder = dir_.path() / tag;
      fs::create_directory(folder);
      const fs::path destination = kind == Kind::Folder ? folder : folder / "images.zip";
      std::vector<std::string> saved;
      auto options = parallel(connections);
      options.skip = [](std::uint32_t position, std::string_view) -> std::optional<std::string> {
        if (position == 2) return "already here";
        return std::nullopt;
      };
      options.saved = [&](const gd::download::SavedImage& image) {
        saved.push_back(std::to_string(image.position) + " " + std::string(image.url) + " " +
                        std::string(image.saved_as) + " " + std::to_string(image.body.size()));
      };
      const auto events = run(kind, images, destination, options);
      EXPECT_EQ(events.back(), complete(2, 0, 1));
      EXPECT_EQ(stats(1)["requests"].value("/image/" + tag + "b.png", 0), 0);
      std::sort(saved.begin(), saved.end());
      // An archive entry's bytes come along, as they cannot be read back alone.
      const auto body = [&](std::size_t size) { return std::to_string(kind == Kind::Folder ? 0 : size); };
      const std::string a =
          kind == Kind::Folder ? (folder / "0001_").string() + tag + "a.png" : "0001_" + tag + "a.png";
      const std::string c =
          kind == Kind::Folder ? (folder / "0003_").string() + tag + "c.png" : "0003_" + tag + "c.png";
      EXPECT_EQ(saved, (std::vector<std::string>{"1 " + images[0] + " " + a + " " + body(3000),
                                                 "3 " + images[2] + " " + c + " " + body(500)}));
    }
  }
}

// Kept last: closing is for good within a process.
TEST_F(ConcurrentDownload, ClosingEndsTheRequestsInFlightWithinASecond) {
  std::vector<std::string> images;
  for (int i = 0; i < 6; ++i) images.push_back(url(i % 3, "/delay/5000/c" + std::to_string(i) + ".png"));
  gd::test::EventLog log;
  std::thread worker(
      gd::download::start_folder_download(images, dir_.path().string(), log.emitter(), parallel(6)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  gd::download::close_downloads();
  const auto closed = Clock::now();
  worker.join();
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(1));
  EXPECT_EQ(log.events(), (std::vector<Event>{complete(0, 0, 0)}));
  EXPECT_EQ(gd::test::list_dir(dir_.path()), std::vector<std::string>{});
}

}  // namespace
