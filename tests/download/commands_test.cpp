// The download commands as the page calls them, through the headless runner: the optional
// arguments, their refusals, and a whole download with a pattern against a busy server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"

namespace {

using gd::test::run_backend;
namespace fs = std::filesystem;

// One refused request: name labels the generated test, request is the raw JSON line sent to the
// backend, and error is the exact "err" text expected in the reply to id 1.
struct RefusalCase {
  const char* name;
  const char* request;
  const char* error;
  // gtest prints the parameter through this in test listings and failures, so only the short name
  // shows instead of the whole JSON line.
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class OptionalArgument : public testing::TestWithParam<RefusalCase> {};

TEST_P(OptionalArgument, IsRefusedWithAClearText) {
  // The dialog gets an answer, so the CSV case cannot be refused by a cancelled dialog; the
  // argument check has to refuse it first.
  const auto run = run_backend({"--data-dir", gd::test::make_temp_dir(), "--dialog", "/tmp/never.csv"},
                               {GetParam().request});
  // A bad argument is answered with an error reply; the backend still exits with 0.
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.reply(1), nlohmann::ordered_json({{"id", 1}, {"err", GetParam().error}}));
  // No download-complete event shows the refusal came before any run began.
  EXPECT_TRUE(run.events("download-complete").empty());
}

// All four pattern cases expect this one text, so the same check must apply whichever command
// carries the pattern.
constexpr const char* kUnknownToken =
    "Invalid file name pattern: unknown token {size}; use {name}, {ext}, {n}, {n:000}, {host} or {date}";

// The bounds sit one step outside each range: pauseMs 10001 against 0 to 10000, connections 0 and
// 17 against 1 to 16, perHost 7 against 1 to 6. Every image list is empty, so a wrongly accepted
// request would fetch nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, OptionalArgument,
    testing::Values(
        RefusalCase{
            "FolderPattern",
            R"({"id":1,"cmd":"start_download","args":{"images":[],"folder":"/tmp","namePattern":"{size}"}})",
            kUnknownToken},
        RefusalCase{
            "ZipPattern",
            R"({"id":1,"cmd":"download_as_zip","args":{"images":[],"zipPath":"/tmp/x.zip","namePattern":"{size}"}})",
            kUnknownToken},
        RefusalCase{"CsvPattern",
                    R"({"id":1,"cmd":"save_urls_csv","args":{"images":[],"namePattern":"{size}"}})",
                    kUnknownToken},
        RefusalCase{"PreviewPattern",
                    R"({"id":1,"cmd":"preview_file_names","args":{"images":[],"namePattern":"{size}"}})",
                    kUnknownToken},
        RefusalCase{
            "IfExists",
            R"({"id":1,"cmd":"start_download","args":{"images":[],"folder":"/tmp","ifExists":"replace"}})",
            "invalid args `ifExists` for command `start_download`: expected \"skip\" or \"keep_both\""},
        RefusalCase{
            "PauseTooLong",
            R"({"id":1,"cmd":"download_as_zip","args":{"images":[],"zipPath":"/tmp/x.zip","pauseMs":10001}})",
            "invalid args `pauseMs` for command `download_as_zip`: invalid value: integer `10001`, "
            "expected 0 to 10000"},
        RefusalCase{"NoConnections",
                    R"({"id":1,"cmd":"start_download","args":{"images":[],"folder":"/tmp","connections":0}})",
                    "invalid args `connections` for command `start_download`: invalid value: integer `0`, "
                    "expected 1 to 16"},
        RefusalCase{
            "TooManyConnections",
            R"({"id":1,"cmd":"download_as_zip","args":{"images":[],"zipPath":"/tmp/x.zip","connections":17}})",
            "invalid args `connections` for command `download_as_zip`: invalid value: integer `17`, "
            "expected 1 to 16"},
        RefusalCase{"TooManyPerHost",
                    R"({"id":1,"cmd":"start_download","args":{"images":[],"folder":"/tmp","perHost":7}})",
                    "invalid args `perHost` for command `start_download`: invalid value: integer `7`, "
                    "expected 1 to 6"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Both requests go through one backend run. With "{name}-{host}", x.png from a.test becomes
// x-a.test.png, with the extension appended after the pattern. Without a pattern the name is the
// four-digit position, then an underscore, then the file name: 0001_x.png.
TEST(DownloadCommands, PreviewGivesTheNamesADownloadWould) {
  const auto run = run_backend(
      {"--data-dir", gd::test::make_temp_dir()},
      {R"({"id":1,"cmd":"preview_file_names","args":{"images":["https://a.test/x.png","https://b.test/x.png"],"namePattern":"{name}-{host}"}})",
       R"({"id":2,"cmd":"preview_file_names","args":{"images":["https://a.test/x.png"]}})"});
  EXPECT_EQ(run.reply(1)["ok"], nlohmann::ordered_json({"x-a.test.png", "x-b.test.png"}));
  EXPECT_EQ(run.reply(2)["ok"], nlohmann::ordered_json({"0001_x.png"}));
}

// The whole expected list of download-complete events: exactly one, with all 30 downloaded and
// none failed or skipped.
std::vector<nlohmann::ordered_json> all_thirty_saved() {
  nlohmann::ordered_json totals;
  totals["downloaded"] = 30;
  totals["failed"] = 0;
  totals["skipped"] = 0;
  return {totals};
}

// Thirty pictures under {host}-{n:000}.{ext}, into a folder and into a ZIP, from a server
// that answers every fifth of them with 429 twice before it gives it out.
// The page's connection settings reach the run: the server sees four requests open at once.
TEST(DownloadCommands, ConnectionsAndPerHostReachTheRun) {
  gd::test::DownloadServer server;
  gd::test::TempDir dir;
  nlohmann::json images = nlohmann::json::array();
  // Each of the eight answers is held back 500 ms, so requests overlap long enough for four to be
  // open at once; with one host, connections 4 and perHost 4 both allow four.
  for (int i = 1; i <= 8; ++i) images.push_back(server.url("/delay/500/c" + std::to_string(i) + ".png"));
  const nlohmann::json args = {
      {"images", images}, {"folder", dir.path().string()}, {"connections", 4}, {"perHost", 4}};
  const auto run =
      run_backend({"--data-dir", (dir.path() / "data").string()},
                  {nlohmann::json({{"id", 1}, {"cmd", "start_download"}, {"args", args}}).dump()});
  // The command itself answers null; the outcome arrives as the download-complete event.
  EXPECT_EQ(run.reply(1)["ok"], nullptr);
  ASSERT_EQ(run.events("download-complete").size(), 1u);
  EXPECT_EQ(run.events("download-complete")[0]["downloaded"], 8);
  auto client = gd::download::DownloadClient::create();
  // The stats body is JSON, not an image, so the content type check is skipped; max_open is the
  // most requests the server saw open at once.
  const auto stats =
      gd::test::fetch_bytes(*client, server.url("/stats"), gd::download::ContentTypeCheck::Skip);
  EXPECT_EQ(nlohmann::json::parse(std::get<std::string>(stats))["max_open"], 4);
}

TEST(DownloadCommands, PatternNamesThirtyPicturesFromABusyServer) {
  gd::test::DownloadServer server;
  gd::test::TempDir dir;
  nlohmann::json images = nlohmann::json::array();
  std::vector<std::string> expected;
  for (int i = 1; i <= 30; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    // Every fifth image (5, 10 and so on up to 30, six of them) goes to the busy path that answers
    // 429 twice before the image.
    images.push_back(server.url(i % 5 == 0 ? "/busy/429/2/s0/" + name : "/image/" + name));
    char file[32];
    std::snprintf(file, sizeof file, "127.0.0.1-%03d.jpg", i);
    expected.push_back(file);
  }
  const fs::path folder = dir.path() / "pictures";
  fs::create_directory(folder);
  const nlohmann::json folder_args = {
      {"images", images}, {"folder", folder.string()}, {"namePattern", "{host}-{n:000}.{ext}"}};
  const auto run =
      run_backend({"--data-dir", (dir.path() / "data").string()},
                  {nlohmann::json({{"id", 1}, {"cmd", "start_download"}, {"args", folder_args}}).dump()});
  EXPECT_EQ(run.reply(1)["ok"], nullptr);
  EXPECT_EQ(run.events("download-complete"), all_thirty_saved());
  // Twelve log lines match six busy images refused twice each.
  EXPECT_EQ(run.events("download-log").size(), 12u);
  EXPECT_EQ(gd::test::list_dir(folder), expected);
  // Image 10 was a busy one: its file must hold the real image bytes after the retries.
  EXPECT_EQ(gd::test::read_file(folder / "127.0.0.1-010.jpg"), gd::test::image_bytes("p10.jpg"));

  // The same images and pattern go into an archive, which must get the same thirty names in the
  // same order.
  const fs::path zip = dir.path() / "pictures.zip";
  const nlohmann::json zip_args = {
      {"images", images}, {"zipPath", zip.string()}, {"namePattern", "{host}-{n:000}.{ext}"}};
  const auto zipped =
      run_backend({"--data-dir", (dir.path() / "data").string()},
                  {nlohmann::json({{"id", 1}, {"cmd", "download_as_zip"}, {"args", zip_args}}).dump()});
  EXPECT_EQ(zipped.events("download-complete"), all_thirty_saved());
  // The entry names are read with Python's zipfile, apart from the code under test; print adds a
  // final line feed, which the joined string also ends with.
  const auto names = gd::test::run_command(
      "python3 -c 'import sys,zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
      zip.string());
  std::string joined;
  for (const auto& name : expected) joined += name + "\n";
  EXPECT_EQ(names, joined);
}

}  // namespace
