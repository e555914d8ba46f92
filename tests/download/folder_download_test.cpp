#include <gtest/gtest.h>

#include <sys/resource.h>
#include <memory>

#include <thread>

#include "download/commands.h"
#include "download/fetch.h"
#include "support.h"

namespace {

using gd::test::complete;
using gd::test::Event;
using gd::test::progress;
namespace fs = std::filesystem;

class FolderDownload : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<gd::test::ImageServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static std::string url(const std::string& path) { return server_->url(path); }

  std::vector<Event> run(std::vector<std::string> images, const fs::path& folder) {
    gd::test::EventLog log;
    gd::download::start_folder_download(std::move(images), folder.string(), log.emitter())();
    EXPECT_FALSE(gd::download::download_active());
    return log.events();
  }

  int request_count(const std::string& path) {
    auto client = gd::download::DownloadClient::create();
    auto stats = client->fetch_image(url("/stats"), gd::download::ContentTypeCheck::Skip);
    const auto& bytes = std::get<gd::download::Bytes>(stats);
    auto json = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
    return json["requests"].value(path, 0);
  }

  gd::test::TempDir dir_;

 private:
  static inline std::unique_ptr<gd::test::ImageServer> server_;
};

TEST_F(FolderDownload, EmptyListCompletesAtOnceWithZeroTotals) {
  EXPECT_EQ(run({}, dir_.path()), (std::vector<Event>{complete(0, 0, 0)}));
}

TEST_F(FolderDownload, ReportsEveryImageAndSavesOnlyTheGoodOnes) {
  const auto events = run(
      {url("/image/a.png?bytes=3000"), url("/status/404/b.png"), url("/ct/text%2Fhtml/c.png"),
       "data:image/png;base64,AAAA", url("/truncated/e.png"), url("/redirect/3/f.gif"), url("/ct/none/g")},
      dir_.path());
  // The truncated body (position 5) is counted as failed without an event.
  EXPECT_EQ(
      events,
      (std::vector<Event>{
          progress(1, 7, "0001_a.png", "done"), progress(2, 7, "0002_b.png", "failed"),
          progress(3, 7, "0003_c.png", "failed"), progress(4, 7, "0004_png_base64_AAAA.jpg", "failed"),
          progress(6, 7, "0006_f.gif", "done"), progress(7, 7, "0007_g.jpg", "done"), complete(3, 4, 0)}));
  EXPECT_EQ(gd::test::list_dir(dir_.path()),
            (std::vector<std::string>{"0001_a.png", "0006_f.gif", "0007_g.jpg"}));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a.png"), gd::test::image_bytes("a.png", 3000));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0006_f.gif"), gd::test::image_bytes("f.gif"));
}

TEST_F(FolderDownload, ExistingTargetIsSkippedWithoutARequestAndLeftUntouched) {
  gd::test::write_file(dir_.path() / "0001_a.jpg", "older picture");
  fs::create_directory(dir_.path() / "0002_b.jpg");
  const auto events = run({url("/image/skip-me/a.jpg"), url("/image/skip-me-too/b.jpg")}, dir_.path());
  EXPECT_EQ(events, (std::vector<Event>{progress(1, 2, "0001_a.jpg", "skipped"),
                                        progress(2, 2, "0002_b.jpg", "skipped"), complete(0, 0, 2)}));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a.jpg"), "older picture");
  EXPECT_EQ(request_count("/image/skip-me/a.jpg"), 0);
}

TEST_F(FolderDownload, SecondRunOfTheSameListSkipsEverySavedFile) {
  std::vector<std::string> images;
  for (int i = 0; i < 10; ++i) images.push_back(url("/image/p" + std::to_string(i) + ".png"));
  EXPECT_EQ(run(images, dir_.path()).back(), complete(10, 0, 0));
  const auto second = run(images, dir_.path());
  ASSERT_EQ(second.size(), 11u);
  for (unsigned i = 0; i < 10; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04u_p%u.png", i + 1, i);
    EXPECT_EQ(second[i], progress(i + 1, 10, name, "skipped"));
  }
  EXPECT_EQ(second.back(), complete(0, 0, 10));
}

TEST_F(FolderDownload, MissingFolderFailsFetchedImagesWithoutEvents) {
  const auto events =
      run({url("/image/a.png"), url("/status/404/b.png"), url("/image/c.png")}, dir_.path() / "missing");
  EXPECT_EQ(events, (std::vector<Event>{progress(2, 3, "0002_b.png", "failed"), complete(0, 3, 0)}));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

// A write that breaks off part-way must not leave a truncated image at the target: a
// later run would skip it forever. RLIMIT_FSIZE makes the write fail after 1000 bytes.
TEST_F(FolderDownload, WriteFailingPartWayLeavesNothingBehind) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &limit);
  const auto events =
      run({url("/image/big.png?bytes=200000"), url("/image/small.png?bytes=500")}, dir_.path());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(events, (std::vector<Event>{progress(2, 2, "0002_small.png", "done"), complete(1, 1, 0)}));
  EXPECT_EQ(gd::test::list_dir(dir_.path()), (std::vector<std::string>{"0002_small.png"}));
  // The next run fetches the image again instead of skipping a broken file.
  EXPECT_EQ(run({url("/image/big.png?bytes=200000")}, dir_.path()).back(), complete(1, 0, 0));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_big.png"), gd::test::image_bytes("big.png", 200000));
}

// Whichever run ends first clears download_active; another run then stops before its
// next image and still ends with its own download-complete.
TEST_F(FolderDownload, RunStopsBeforeItsNextImageWhenAnotherRunEnds) {
  gd::test::EventLog first_log;
  auto first = gd::download::start_folder_download(
      {url("/delay/1500/slow.png"), url("/image/never1.png"), url("/image/never2.png")}, dir_.path().string(),
      first_log.emitter());
  std::thread worker(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gd::test::TempDir other;
  EXPECT_EQ(run({}, other.path()), (std::vector<Event>{complete(0, 0, 0)}));
  worker.join();
  EXPECT_EQ(first_log.events(),
            (std::vector<Event>{progress(1, 3, "0001_slow.png", "done"), complete(1, 0, 0)}));
  EXPECT_EQ(request_count("/image/never1.png"), 0);
}

}  // namespace
