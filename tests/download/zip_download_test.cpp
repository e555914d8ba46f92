/*
 * Tests zip downloads end to end. Each test runs `start_zip_download` against a shared local
 * server, writing images.zip inside a fresh temporary folder. It then reads the archive back with
 * Python's zipfile and compares each entry with the shape `entry` builds: stored, with a fixed
 * 1980 timestamp, a Unix creator, mode 0644, no extra field and the expected bytes. Further cases
 * cover failed fetches, an empty list, replacing a file, errors at creation and at finalizing, and
 * naming patterns.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <memory>

#include "download/commands.h"
#include "support.h"
#include "support/temp_dir.h"

namespace {

using gd::test::complete;
using gd::test::error_event;
using gd::test::Event;
using gd::test::progress;
namespace fs = std::filesystem;

// Python's zipfile, an independent reader: one JSON object per entry with its name,
// method, DOS date and time, creator system, Unix mode and content (hex).
nlohmann::json read_archive(const fs::path& zip) {
  // `testzip` checks every entry's CRC before the listing is printed, so a corrupt entry fails the
  // parse.
  const std::string script =
      "import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(json.dumps([{'name':i.filename,'method':i.compress_type,'date':list(i.date_time),"
      "'system':i.create_system,'mode':oct(i.external_attr>>16),'extra':len(i.extra),"
      "'data':z.read(i).hex()} for i in z.infolist()]))\n";
  // The script is written beside the zip, so a test that lists the folder must do so before
  // calling this.
  const fs::path script_file = zip.parent_path() / "read_zip.py";
  gd::test::write_file(script_file, script);
  // If Python fails, its output is empty and the JSON parse throws, failing the test.
  return nlohmann::json::parse(gd::test::run_command("python3 " + script_file.string() + " " + zip.string()));
}

class ZipDownload : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<gd::test::DownloadServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  static std::string url(const std::string& path) { return server_->url(path); }

  std::vector<Event> run(std::vector<std::string> images, const fs::path& zip,
                         gd::download::DownloadOptions options = {}) {
    gd::test::EventLog log;
    gd::download::start_zip_download(std::move(images), zip.string(), log.emitter(), std::move(options))();
    // Once the task returns, no download may still be marked active.
    EXPECT_FALSE(gd::download::download_active());
    return log.events();
  }

  gd::test::TempDir dir_;
  // Initialized after `dir_` because members are built in declaration order.
  fs::path zip_ = dir_.path() / "images.zip";

 private:
  static inline std::unique_ptr<gd::test::DownloadServer> server_;
};

// Two lower-case digits per byte, the same form as Python's `bytes.hex()`.
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// The expected entry: method 0 (stored), creator system 3, a regular file with mode 0644.
nlohmann::json entry(const std::string& name, const std::string& data) {
  return {{"name", name},     {"method", 0},        {"date", {1980, 1, 1, 0, 0, 0}},
          {"system", 3},      {"mode", "0o100644"}, {"extra", 0},
          {"data", hex(data)}};
}

TEST_F(ZipDownload, PacksFetchedImagesAsStoredEntriesAndSkipsFailures) {
  // b.png gets a 404 and d.png is cut short, so both fail. c.png is served as text/html and is
  // still packed.
  const auto events = run({url("/image/a.png?bytes=5000"), url("/status/404/b.png"),
                           url("/ct/text%2Fhtml/c.png"), url("/truncated/d.png")},
                          zip_);
  // Unlike the folder download, text/html is packed and a broken body gets an event.
  EXPECT_EQ(events,
            (std::vector<Event>{progress(1, 4, "0001_a.png", "done"), progress(2, 4, "0002_b.png", "failed"),
                                progress(3, 4, "0003_c.png", "done"), progress(4, 4, "0004_d.png", "failed"),
                                complete(2, 2, 0)}));
  EXPECT_EQ(read_archive(zip_),
            nlohmann::json::array({entry("0001_a.png", gd::test::image_bytes("a.png", 5000)),
                                   entry("0003_c.png", gd::test::image_bytes("c.png"))}));
}

// A body that breaks off half way is fetched again from its start: the entry holds the
// image once, a body that never arrives whole leaves no entry, and the bytes parked on
// the way leave nothing in the folder.
TEST_F(ZipDownload, PacksABodyOnlyOnceItHasArrivedWhole) {
  const auto events =
      run({url("/reset-mid/1/a.png"), url("/reset-mid/1000/b.png"), url("/image/c.png")}, zip_);
  EXPECT_EQ(events.back(), complete(2, 1, 0));
  // Checked before `read_archive` writes its script into the same folder.
  EXPECT_EQ(gd::test::list_dir(dir_.path()), std::vector<std::string>{"images.zip"});
  EXPECT_EQ(read_archive(zip_),
            nlohmann::json::array({entry("0001_a.png", gd::test::image_bytes("a.png", 64 * 1024)),
                                   entry("0003_c.png", gd::test::image_bytes("c.png"))}));
}

TEST_F(ZipDownload, SameLastPathPieceGivesDistinctEntries) {
  // Both paths end in x.jpg; the index prefix keeps the entry names apart.
  EXPECT_EQ(run({url("/image/one/x.jpg"), url("/image/two/x.jpg")}, zip_).back(), complete(2, 0, 0));
  const auto entries = read_archive(zip_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["name"], "0001_x.jpg");
  EXPECT_EQ(entries[1]["name"], "0002_x.jpg");
}

TEST_F(ZipDownload, EmptyListGivesAValidEmptyArchive) {
  // Only the totals are sent, yet the file is still a readable, empty archive.
  EXPECT_EQ(run({}, zip_), (std::vector<Event>{complete(0, 0, 0)}));
  EXPECT_EQ(read_archive(zip_), nlohmann::json::array());
}

TEST_F(ZipDownload, ReplacesAnExistingFile) {
  // The old file is larger than the new archive, so a clean read shows it was replaced rather than
  // written over its start.
  gd::test::write_file(zip_, std::string(100000, 'x'));
  EXPECT_EQ(run({url("/image/a.png")}, zip_).back(), complete(1, 0, 0));
  EXPECT_EQ(read_archive(zip_), nlohmann::json::array({entry("0001_a.png", gd::test::image_bytes("a.png"))}));
}

TEST_F(ZipDownload, ArchiveThatCannotBeCreatedSendsOnlyTheError) {
  // The parent folder is missing: only the error is sent, with no progress and no totals.
  EXPECT_EQ(run({url("/image/a.png")}, dir_.path() / "missing" / "images.zip"),
            (std::vector<Event>{error_event("Cannot create zip: No such file or directory")}));
}

// RLIMIT_FSIZE lets the entry through but not the central directory behind it.
TEST_F(ZipDownload, ArchiveThatCannotBeFinishedSendsTheErrorThenTheTotals) {
  // Ignoring SIGXFSZ makes a write past the limit fail with "File too large" instead of ending the
  // test process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 1100;
  setrlimit(RLIMIT_FSIZE, &limit);
  const auto events = run({url("/image/a.png?bytes=1000")}, zip_);
  // Restored before the assertions so a failure cannot leave the limit in place for later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(events, (std::vector<Event>{progress(1, 1, "0001_a.png", "done"),
                                        error_event("Finalize zip: File too large"), complete(1, 0, 0)}));
}

// Names outside ASCII carry the UTF-8 flag, so a reader shows them as typed; repeats
// within the archive are numbered like files in a folder.
TEST_F(ZipDownload, PatternNamesTheEntries) {
  gd::download::DownloadOptions options;
  // `{n:000}` numbers entries padded to three digits; the extension is taken from each source.
  options.names = *gd::download::NamePattern::parse("Фото-{n:000}");
  EXPECT_EQ(run({url("/image/a.png"), url("/image/b.gif")}, zip_, options),
            (std::vector<Event>{progress(1, 2, "Фото-001.png", "done"),
                                progress(2, 2, "Фото-002.gif", "done"), complete(2, 0, 0)}));
  EXPECT_EQ(read_archive(zip_),
            nlohmann::json::array({entry("Фото-001.png", gd::test::image_bytes("a.png")),
                                   entry("Фото-002.gif", gd::test::image_bytes("b.gif"))}));

  // With `{name}` alone, the second x.jpg takes a "(2)" suffix.
  options.names = *gd::download::NamePattern::parse("{name}");
  EXPECT_EQ(run({url("/image/one/x.jpg"), url("/image/two/x.jpg")}, zip_, options).back(), complete(2, 0, 0));
  const auto entries = read_archive(zip_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["name"], "x.jpg");
  EXPECT_EQ(entries[1]["name"], "x (2).jpg");
}

}  // namespace
