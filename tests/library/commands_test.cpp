// The library's commands and the downloads' ifHave through the headless runner, against
// pictures served on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/backend_process.h"
#include "support/local_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gd::test::run_backend;
using nlohmann::json;

// tests/dedupe/image_server.py serving the library's test pictures under /img/.
class PictureServer : public gd::testing::LocalServer {
 public:
  // Starts the picture server script with the library image directory as its argument.
  PictureServer()
      : LocalServer(GLIMMERDOCK_SOURCE_DIR "/tests/dedupe/image_server.py", {LIBRARY_IMAGE_DIR}) {}

  // Addresses a test picture by file name under /img/.
  std::string url(const std::string& name) const { return LocalServer::url("/img/" + name); }
};

// Builds one command line {"id", "cmd", "args"} as compact JSON.
std::string request(int id, const std::string& cmd, const json& args) {
  return json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump();
}

class LibraryCommands : public testing::Test {
 protected:
  // Every call starts a new backend process on the same data directory, so anything one run learns
  // must reach the next run through the library stored there. A non-zero exit fails the test and
  // shows stderr.
  gd::test::BackendRun run(const std::vector<std::string>& requests) {
    auto result = run_backend({"--data-dir", data_}, requests);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    return result;
  }

  // The status of every download-progress event, in the order emitted.
  std::vector<std::string> statuses(const gd::test::BackendRun& result) {
    std::vector<std::string> list;
    for (const auto& event : result.events("download-progress")) list.push_back(event["status"]);
    return list;
  }

  // Each test gets its own picture server, data directory and home for saved files, so tests share
  // no state.
  PictureServer server_;
  std::string data_ = gd::test::make_temp_dir();
  fs::path home_ = gd::test::make_temp_dir();
};

// The first run saves photo.png and other.png into a folder and photo_half.png into a zip. Later
// runs, each a new process, ask what the library now knows.
TEST_F(LibraryCommands, WhatADownloadSavedIsMarkedAndSkippedOnRequest) {
  const fs::path first = home_ / "first";
  fs::create_directories(first);
  const json pictures = {server_.url("photo.png"), server_.url("other.png")};
  // Remembering is on unless a download says otherwise.
  auto saved =
      run({request(1, "start_download", {{"images", pictures}, {"folder", first}}),
           request(2, "download_as_zip",
                   {{"images", {server_.url("photo_half.png")}}, {"zipPath", home_ / "first.zip"}})});
  // One download-complete event is expected per download command.
  ASSERT_EQ(saved.events("download-complete").size(), 2u);

  auto marked = run({request(
      1, "library_match",
      {{"urls", {server_.url("photo.png"), server_.url("photo_half.png"), server_.url("photo_q60.jpg")}}})});
  const auto marks = marked.reply(1)["ok"];
  ASSERT_EQ(marks.size(), 3u) << marked.reply(1).dump();
  // A mark for a direct save. Its file is the saved path, entry is null because the file is not
  // inside an archive, size is the saved file's byte count, and width and height come from the
  // picture.
  EXPECT_EQ(marks[0].dump(), nlohmann::ordered_json({{"kind", "address"},
                                                     {"file", (first / "0001_photo.png").string()},
                                                     {"entry", nullptr},
                                                     {"size", fs::file_size(first / "0001_photo.png")},
                                                     {"width", 640},
                                                     {"height", 480},
                                                     {"larger", nullptr}})
                                 .dump());
  // The zip save is also matched by its address, and entry names the file inside the archive.
  EXPECT_EQ(marks[1]["kind"], "address");
  EXPECT_EQ(marks[1]["entry"], "0001_photo_half.png");
  EXPECT_TRUE(marks[2].is_null()) << "no fingerprint of it is known yet";

  // Once its fingerprint is asked for, the re-encoded copy is recognised, and a second
  // check fetches nothing.
  auto hashed =
      run({request(1, "hash_images", {{"urls", {server_.url("photo_q60.jpg")}}, {"library", true}})});
  ASSERT_TRUE(hashed.reply(1)["ok"][0].is_string());
  EXPECT_EQ(hashed.events("hash-progress").size(), 1u);
  // Asking again gives the same fingerprint without fetching, so no hash-progress events appear.
  // The re-encoded copy now matches by likeness, as kind picture.
  auto again = run({request(1, "hash_images", {{"urls", {server_.url("photo_q60.jpg")}}, {"library", true}}),
                    request(2, "library_match", {{"urls", {server_.url("photo_q60.jpg")}}})});
  EXPECT_EQ(again.reply(1)["ok"], hashed.reply(1)["ok"]);
  EXPECT_TRUE(again.events("hash-progress").empty());
  EXPECT_EQ(again.reply(2)["ok"][0]["kind"], "picture");

  struct Case {
    const char* if_have;
    std::vector<std::string> statuses;
  };
  // The cases run in this order, so each one sees the saves recorded by the cases before it. Skip
  // skips both URLs even though only photo.png was saved from its own address.
  for (const Case& c : {Case{"download", {"done", "done"}}, Case{"skip", {"skipped", "skipped"}},
                        Case{"skipUnlessLarger", {"done", "done"}}}) {
    const fs::path folder = home_ / c.if_have;
    fs::create_directories(folder);
    auto second = run({request(1, "start_download",
                               {{"images", {server_.url("photo.png"), server_.url("photo_q60.jpg")}},
                                {"folder", folder},
                                {"ifHave", c.if_have}})});
    EXPECT_EQ(statuses(second), c.statuses) << c.if_have;
    if (std::string(c.if_have) == "skip") {
      EXPECT_EQ(second.events("download-complete")[0].dump(),
                nlohmann::ordered_json({{"downloaded", 0}, {"failed", 0}, {"skipped", 2}}).dump());
      const auto lines = second.events("download-log");
      ASSERT_EQ(lines.size(), 2u);
      // The newest save names the file: the "download" run before saved it again.
      EXPECT_EQ(lines[0], "  [1/2] SKIP: 0001_photo.png (in library: " +
                              (home_ / "download" / "0001_photo.png").string() + ")");
      // A fully skipped download writes nothing into its folder.
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }

  // A download told not to remember leaves no trace in the library.
  const fs::path unremembered = home_ / "unremembered";
  fs::create_directories(unremembered);
  // remember set to false still downloads the picture, but records no save.
  run({request(
      1, "start_download",
      {{"images", {server_.url("photo_double.png")}}, {"folder", unremembered}, {"remember", false}})});
  auto unknown = run({request(1, "library_match", {{"urls", {server_.url("photo_double.png")}}})});
  // One null per URL asked about: nothing is known of it.
  EXPECT_EQ(unknown.reply(1)["ok"], json::array({nullptr}));
}

// A watched folder's picture is matched once a URL's fingerprint is known. Removing the folder and
// forgetting empties the library but leaves the user's file in place.
TEST_F(LibraryCommands, AFolderIsWatchedScannedAndForgotten) {
  const fs::path folder = home_ / "holidays";
  fs::create_directories(folder);
  fs::copy_file(fs::path(LIBRARY_IMAGE_DIR) / "IMG_0042.png", folder / "IMG_0042.png");
  auto added = run({request(1, "library_add_folder", {{"folder", folder}})});
  EXPECT_EQ(added.reply(1), json({{"id", 1}, {"ok", nullptr}}));
  auto scanned = run({request(1, "library_scan", json::object())});
  EXPECT_EQ(scanned.reply(1), json({{"id", 1}, {"ok", nullptr}}));
  // The last progress event reports the one picture read out of one.
  ASSERT_FALSE(scanned.events("library-progress").empty());
  EXPECT_EQ(scanned.events("library-progress").back().dump(),
            nlohmann::ordered_json({{"folder", folder.string()}, {"done", 1}, {"total", 1}}).dump());
  // hash_images with library true stores the URL's fingerprint, which the next run's library_match
  // compares with the scanned IMG_0042.png.
  auto listed =
      run({request(1, "library_folders", json::object()),
           request(2, "hash_images", {{"urls", {server_.url("photo_half.png")}}, {"library", true}})});
  const auto folders = listed.reply(1)["ok"];
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["folder"], folder.string());
  EXPECT_EQ(folders[0]["pictures"], 1);
  EXPECT_TRUE(folders[0]["last_scan"].is_number());
  auto matched = run({request(1, "library_match", {{"urls", {server_.url("photo_half.png")}}})});
  EXPECT_EQ(matched.reply(1)["ok"][0]["file"], (folder / "IMG_0042.png").string());

  // A missing folder is refused with the system's error text appended to the folder path.
  auto refused = run({request(1, "library_add_folder", {{"folder", folder / "missing"}})});
  EXPECT_EQ(refused.reply(1)["err"],
            "Cannot add folder " + (folder / "missing").string() + ": No such file or directory");
  // In one run the folder is removed and the library forgotten, and both are expected to answer
  // null.
  auto removed = run({request(1, "library_remove_folder", {{"folder", folder}}),
                      request(2, "library_forget", json::object())});
  EXPECT_EQ(removed.reply(1)["ok"], nullptr);
  auto empty = run({request(1, "library_folders", json::object()),
                    request(2, "library_match", {{"urls", {server_.url("photo_half.png")}}})});
  EXPECT_EQ(empty.reply(1)["ok"], json::array());
  EXPECT_EQ(empty.reply(2)["ok"], json::array({nullptr}));
  EXPECT_TRUE(fs::exists(folder / "IMG_0042.png"));
}

// ifHave is validated even when there are no images to fetch. The refusal names the three accepted
// values.
TEST(LibraryCommandArguments, AnUnknownIfHaveIsRefused) {
  for (const char* cmd : {"start_download", "download_as_zip"}) {
    const json args = {
        {"images", json::array()}, {"folder", "/tmp"}, {"zipPath", "/tmp/x.zip"}, {"ifHave", "never"}};
    const auto result = run_backend({"--data-dir", gd::test::make_temp_dir()}, {request(1, cmd, args)});
    EXPECT_EQ(result.reply(1)["err"], std::string("invalid args `ifHave` for command `") + cmd +
                                          "`: expected \"download\", \"skip\" or \"skipUnlessLarger\"");
  }
}

}  // namespace
