/*
 * Tests start_folder_download end to end against the shared local test server. The function
 * returns a callable that fetches each URL in list order into a folder. Through an emitter it
 * sends a "download-progress" event per image, "download-log" console lines and a final
 * "download-complete" whose totals read saved, failed, skipped. The fixture's run() calls that
 * callable on the test thread and returns the recorded events, and request_count reads the
 * server's /stats to show whether a URL was requested at all. The cases cover naming, existing
 * targets, missing or vanishing folders, failed writes, leftover temporary files, name patterns
 * and the shared download_active flag.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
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

class FolderDownload : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<gd::test::DownloadServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static std::string url(const std::string& path) { return server_->url(path); }

  // The trailing () runs the download on this thread, so every event is logged by the time it
  // returns. download_active must be cleared again afterwards.
  std::vector<Event> run(std::vector<std::string> images, const fs::path& folder,
                         gd::download::DownloadOptions options = {}) {
    gd::test::EventLog log;
    gd::download::start_folder_download(std::move(images), folder.string(), log.emitter(),
                                        std::move(options))();
    EXPECT_FALSE(gd::download::download_active());
    return log.events();
  }

  // A separate client fetches /stats, whose "requests" object maps each path to its hit count;
  // value(path, 0) gives 0 for a path never requested.
  int request_count(const std::string& path) {
    auto client = gd::download::DownloadClient::create();
    auto stats = gd::test::fetch_bytes(*client, url("/stats"), gd::download::ContentTypeCheck::Skip);
    const auto& body = std::get<std::string>(stats);
    auto json = nlohmann::json::parse(body);
    return json["requests"].value(path, 0);
  }

  // A fresh temporary folder for each test.
  gd::test::TempDir dir_;

 private:
  static inline std::unique_ptr<gd::test::DownloadServer> server_;
};

// With no images there are no progress events, only a completion with all three totals at zero.
TEST_F(FolderDownload, EmptyListCompletesAtOnceWithZeroTotals) {
  EXPECT_EQ(run({}, dir_.path()), (std::vector<Event>{complete(0, 0, 0)}));
}

// Names are the four-digit position, "_" and the name taken from the URL, with ".jpg" added when
// no image extension is found. Fetch failures send "failed". The truncated body at position 5
// still counts among the four failures (b, c, d, e) beside the three saved (a, f, g).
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
  // Only the three saved images remain; no partial or temporary file is left.
  EXPECT_EQ(gd::test::list_dir(dir_.path()),
            (std::vector<std::string>{"0001_a.png", "0006_f.gif", "0007_g.jpg"}));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a.png"), gd::test::image_bytes("a.png", 3000));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0006_f.gif"), gd::test::image_bytes("f.gif"));
}

// The temporary file's name does not grow with the target's, so a name of 250 bytes saves;
// and what an interrupted run left behind is cleared.
TEST_F(FolderDownload, SavesA250ByteNameAndClearsAnInterruptedRunsLeftovers) {
  // 241 bytes plus ".png" is 245, and the "0001_" prefix makes a 250-byte target name.
  const std::string base = std::string(241, 'n') + ".png";
  // This leftover carries the temporary-file prefix and is backdated an hour; the listing after
  // the run shows it was removed.
  const fs::path leftover = dir_.path() / ".gd-tmp-x1Y2z3";
  gd::test::write_file(leftover, "half a picture");
  fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto events = run({url("/image/" + base)}, dir_.path());
  EXPECT_EQ(events, (std::vector<Event>{progress(1, 1, "0001_" + base, "done"), complete(1, 0, 0)}));
  EXPECT_EQ(gd::test::list_dir(dir_.path()), std::vector<std::string>{"0001_" + base});
  EXPECT_EQ(gd::test::read_file(dir_.path() / ("0001_" + base)), gd::test::image_bytes(base));
}

// A target that already exists, whether file or directory, is reported "skipped". No request is
// sent, as the zero count shows, and its contents stay as they were.
TEST_F(FolderDownload, ExistingTargetIsSkippedWithoutARequestAndLeftUntouched) {
  gd::test::write_file(dir_.path() / "0001_a.jpg", "older picture");
  fs::create_directory(dir_.path() / "0002_b.jpg");
  const auto events = run({url("/image/skip-me/a.jpg"), url("/image/skip-me-too/b.jpg")}, dir_.path());
  EXPECT_EQ(events, (std::vector<Event>{progress(1, 2, "0001_a.jpg", "skipped"),
                                        progress(2, 2, "0002_b.jpg", "skipped"), complete(0, 0, 2)}));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a.jpg"), "older picture");
  EXPECT_EQ(request_count("/image/skip-me/a.jpg"), 0);
}

// Names depend only on position and URL, so running the same list again hits each saved name: ten
// "skipped" events plus one completion make 11.
TEST_F(FolderDownload, SecondRunOfTheSameListSkipsEverySavedFile) {
  std::vector<std::string> images;
  for (int i = 0; i < 10; ++i) images.push_back(url("/image/p" + std::to_string(i) + ".png"));
  EXPECT_EQ(run(images, dir_.path()).back(), complete(10, 0, 0));
  const auto second = run(images, dir_.path());
  ASSERT_EQ(second.size(), 11u);
  for (unsigned i = 0; i < 10; ++i) {
    char name[32];
    // Rebuilds each expected name, e.g. i = 0 gives "0001_p0.png".
    std::snprintf(name, sizeof name, "%04u_p%u.png", i + 1, i);
    EXPECT_EQ(second[i], progress(i + 1, 10, name, "skipped"));
  }
  EXPECT_EQ(second.back(), complete(0, 0, 10));
}

// A download-log event's payload is the console text serialised as a JSON string.
Event log_line(const std::string& text) { return {"download-log", nlohmann::ordered_json(text).dump()}; }

// No download-progress for a failed write; only the console line says why.
TEST_F(FolderDownload, MissingFolderFailsFetchedImagesWithoutEvents) {
  // The folder is never created. Each image that was fetched fails at the write and gets only a
  // log line, while the 404 fails at the fetch and gets its usual "failed" progress; all three
  // count as failed.
  const auto events =
      run({url("/image/a.png"), url("/status/404/b.png"), url("/image/c.png")}, dir_.path() / "missing");
  EXPECT_EQ(events, (std::vector<Event>{log_line("  [1/3] FAIL: 0001_a.png (the folder no longer exists)"),
                                        progress(2, 3, "0002_b.png", "failed"),
                                        log_line("  [3/3] FAIL: 0003_c.png (the folder no longer exists)"),
                                        complete(0, 3, 0)}));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

// A write that breaks off part-way must not leave a truncated image at the target: a
// later run would skip it forever. RLIMIT_FSIZE makes the write fail after 1000 bytes.
TEST_F(FolderDownload, WriteFailingPartWayLeavesNothingBehind) {
  // With SIGXFSZ ignored, going past the size limit makes the write fail with "File too large"
  // instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  // A 1000-byte soft limit: the 200000-byte image breaks off part-way while the 500-byte one fits.
  limit.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &limit);
  const auto events =
      run({url("/image/big.png?bytes=200000"), url("/image/small.png?bytes=500")}, dir_.path());
  // The limit is restored straight after the run so the second run below can write the large image
  // in full.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(events, (std::vector<Event>{
                        log_line("  [1/2] FAIL: 0001_big.png (cannot write the file: File too large)"),
                        progress(2, 2, "0002_small.png", "done"), complete(1, 1, 0)}));
  EXPECT_EQ(gd::test::list_dir(dir_.path()), (std::vector<std::string>{"0002_small.png"}));
  // The next run fetches the image again instead of skipping a broken file.
  EXPECT_EQ(run({url("/image/big.png?bytes=200000")}, dir_.path()).back(), complete(1, 0, 0));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_big.png"), gd::test::image_bytes("big.png", 200000));
}

// Whichever run ends first clears download_active; another run then stops before its
// next image and still ends with its own download-complete.
TEST_F(FolderDownload, RunStopsBeforeItsNextImageWhenAnotherRunEnds) {
  // The server holds the first image for 1500 ms, so the empty run started 300 ms later ends while
  // this run is still fetching it.
  gd::test::EventLog first_log;
  auto first = gd::download::start_folder_download(
      {url("/delay/1500/slow.png"), url("/image/never1.png"), url("/image/never2.png")}, dir_.path().string(),
      first_log.emitter());
  std::thread worker(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gd::test::TempDir other;
  // Ending the empty run clears download_active. The worker finishes its current image, then stops
  // before never1 (never requested) and still sends its own completion with one saved.
  EXPECT_EQ(run({}, other.path()), (std::vector<Event>{complete(0, 0, 0)}));
  worker.join();
  EXPECT_EQ(first_log.events(),
            (std::vector<Event>{progress(1, 3, "0001_slow.png", "done"), complete(1, 0, 0)}));
  EXPECT_EQ(request_count("/image/never1.png"), 0);
}

// Dereferencing the parse result assumes the pattern is valid; every caller here passes one that
// parses.
gd::download::DownloadOptions with_pattern(const char* pattern,
                                           gd::download::IfExists if_exists = gd::download::IfExists::Skip) {
  gd::download::DownloadOptions options;
  options.names = *gd::download::NamePattern::parse(pattern);
  options.if_exists = if_exists;
  return options;
}

// {n:000} pads the position to three digits and {host} is the URL's host, so two URLs that both
// end in x.png still get distinct names. With "{name}" alone the repeat becomes "x (2).png", and
// the second file holds the bytes served for x.png.
TEST_F(FolderDownload, PatternNamesTheFilesAndNumbersRepeats) {
  const auto events = run({url("/image/a/x.png"), url("/image/b/x.png"), url("/image/c.gif")}, dir_.path(),
                          with_pattern("{host}-{n:000}-{name}"));
  EXPECT_EQ(events, (std::vector<Event>{progress(1, 3, "127.0.0.1-001-x.png", "done"),
                                        progress(2, 3, "127.0.0.1-002-x.png", "done"),
                                        progress(3, 3, "127.0.0.1-003-c.gif", "done"), complete(3, 0, 0)}));
  const auto named = run({url("/image/a/x.png"), url("/image/b/x.png")}, dir_.path(), with_pattern("{name}"));
  EXPECT_EQ(named, (std::vector<Event>{progress(1, 2, "x.png", "done"), progress(2, 2, "x (2).png", "done"),
                                       complete(2, 0, 0)}));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "x (2).png"), gd::test::image_bytes("x.png"));
}

// An empty pattern keeps the default names. Under KeepBoth, "0001_a.png" and "0001_a (2).png" push
// the new file to "(3)", and a directory counts as taken just as a file does. The older files keep
// their contents.
TEST_F(FolderDownload, KeepBothSavesBesideExistingFilesAndNeverReplaces) {
  gd::test::write_file(dir_.path() / "0001_a.png", "older picture");
  gd::test::write_file(dir_.path() / "0001_a (2).png", "older picture 2");
  fs::create_directory(dir_.path() / "0002_b.png");
  const auto events = run({url("/image/a.png"), url("/image/b.png")}, dir_.path(),
                          with_pattern("", gd::download::IfExists::KeepBoth));
  EXPECT_EQ(events, (std::vector<Event>{progress(1, 2, "0001_a (3).png", "done"),
                                        progress(2, 2, "0002_b (2).png", "done"), complete(2, 0, 0)}));
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a.png"), "older picture");
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a (2).png"), "older picture 2");
  EXPECT_EQ(gd::test::read_file(dir_.path() / "0001_a (3).png"), gd::test::image_bytes("a.png"));
}

// The folder is removed once the first image is saved: the later ones keep the events of
// a failed write (none) and the console learns why; the totals still add up.
TEST_F(FolderDownload, FolderVanishingPartWayFailsEachLaterImageWithAReason) {
  // The emitter wrapper deletes the folder after each progress event. Once the first image is
  // saved, each later image that is fetched logs "the folder no longer exists". The 404 still gets
  // its "failed" progress, and the totals read 1 saved and 3 failed.
  const fs::path folder = dir_.path() / "target";
  fs::create_directory(folder);
  gd::test::EventLog log;
  auto emit = log.emitter();
  gd::download::start_folder_download(
      {url("/image/a.png"), url("/image/b.png"), url("/status/404/c.png"), url("/image/d.png")},
      folder.string(), [&](const std::string& name, const nlohmann::ordered_json& payload) {
        emit(name, payload);
        // After the first deletion the folder is gone, so later remove_all calls find nothing to
        // remove.
        if (name == "download-progress") fs::remove_all(folder);
      })();
  EXPECT_EQ(log.events(),
            (std::vector<Event>{progress(1, 4, "0001_a.png", "done"),
                                log_line("  [2/4] FAIL: 0002_b.png (the folder no longer exists)"),
                                progress(3, 4, "0003_c.png", "failed"),
                                log_line("  [4/4] FAIL: 0004_d.png (the folder no longer exists)"),
                                complete(1, 3, 0)}));
}

}  // namespace
