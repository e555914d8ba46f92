/*
 * Checks the export commands (URL list, CSV, the two pickers and the clipboard) against a scripted
 * desktop that hands out queued dialog answers in order and records each save dialog it is asked
 * for. The Export fixture's answer() queues a path inside a fresh temporary folder and returns it,
 * so each test lines up its answers before the calls that take them and then reads the written
 * file back. expect_request checks what a save dialog was asked to show. Each command's result is
 * true on success; on failure it carries its text in error().
 */
#include <gtest/gtest.h>

#include "download/commands.h"
#include "support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gd::test::read_file;

class Export : public testing::Test {
 protected:
  gd::test::TempDir dir_;
  gd::test::ScriptedDesktop desktop_;

  // Answers are taken in the order they were queued, so tests that need several dialogs call this
  // in the order of the calls.
  fs::path answer(const std::string& name) {
    const fs::path path = dir_.path() / name;
    desktop_.answers.push_back(path.string());
    return path;
  }
};

// Every save dialog is expected to have an empty title, one filter with a single glob and a
// proposed file name.
void expect_request(const gd::SaveDialogRequest& request, const std::string& filter,
                    const std::string& pattern, const std::string& proposed) {
  EXPECT_EQ(request.title, "");
  EXPECT_EQ(request.filter_name, filter);
  EXPECT_EQ(request.patterns, std::vector<std::string>{pattern});
  EXPECT_EQ(request.proposed_name, proposed);
}

TEST_F(Export, UrlListIsJoinedByLineFeedsWithoutATrailingOne) {
  const auto path = answer("list.txt");
  ASSERT_TRUE(gd::download::save_url_list({"https://a.example/1.png", "https://b.example/2.png"}, desktop_));
  EXPECT_EQ(read_file(path), "https://a.example/1.png\nhttps://b.example/2.png");
  ASSERT_EQ(desktop_.save_requests.size(), 1u);
  expect_request(desktop_.save_requests[0], "Text files", "*.txt", "image_urls.txt");
}

// The text list takes the first queued answer and the CSV the second. An empty list gives a
// zero-byte text file, while the CSV still gets its header line.
TEST_F(Export, EmptyListsWriteAnEmptyTextFileAndACsvHeader) {
  const auto text = answer("empty.txt");
  const auto csv = answer("empty.csv");
  ASSERT_TRUE(gd::download::save_url_list({}, desktop_));
  ASSERT_TRUE(gd::download::save_urls_csv({}, desktop_));
  EXPECT_EQ(read_file(text), "");
  EXPECT_EQ(read_file(csv), "index,url,filename,extension\n");
}

// Only the comma and quote cases are quoted, with inner quotes doubled. In the name a quote turns
// into _22 and a carriage return is dropped; a URL with no extension falls back to jpg, "not a
// url" becomes image.jpg, and JPG keeps its case.
TEST_F(Export, CsvQuotesOnlyFieldsThatNeedIt) {
  const auto path = answer("urls.csv");
  ASSERT_TRUE(gd::download::save_urls_csv(
      {"https://e.example/img/cat.png", "https://e.example/a.gif?x=1,2", "https://e.example/say\"hi\".webp",
       "https://e.example/photo.JPG", "https://e.example/cr\rlf", "not a url"},
      desktop_));
  EXPECT_EQ(read_file(path),
            "index,url,filename,extension\n"
            "1,https://e.example/img/cat.png,0001_cat.png,png\n"
            "2,\"https://e.example/a.gif?x=1,2\",0002_a.gif,gif\n"
            "3,\"https://e.example/say\"\"hi\"\".webp\",0003_say_22hi_22.webp,webp\n"
            "4,https://e.example/photo.JPG,0004_photo.JPG,JPG\n"
            "5,https://e.example/cr\rlf,0005_crlf.jpg,jpg\n"
            "6,not a url,0006_image.jpg,jpg\n");
  ASSERT_EQ(desktop_.save_requests.size(), 1u);
  expect_request(desktop_.save_requests[0], "CSV file", "*.csv", "image_urls.csv");
}

TEST_F(Export, CsvGainsAThumbnailColumnOnlyWhenThumbnailsAreGiven) {
  const auto path = answer("originals.csv");
  // The third argument {} leaves the default names; an empty thumbnail gives an empty last field.
  ASSERT_TRUE(gd::download::save_urls_csv({"https://e.example/cat.png", "https://e.example/dog.gif"},
                                          desktop_, {}, {"https://e.example/cat-300x200.png?a=1,2", ""}));
  EXPECT_EQ(read_file(path),
            "index,url,filename,extension,thumbnail_url\n"
            "1,https://e.example/cat.png,0001_cat.png,png,\"https://e.example/cat-300x200.png?a=1,2\"\n"
            "2,https://e.example/dog.gif,0002_dog.gif,gif,\n");
}

TEST_F(Export, ReplacesAnExistingFileWholly) {
  const auto path = answer("list.txt");
  gd::test::write_file(path, std::string(5000, 'x'));
  ASSERT_TRUE(gd::download::save_url_list({"u"}, desktop_));
  EXPECT_EQ(read_file(path), "u");
  // The 5000 bytes are gone and no other file is left beside the list.
  EXPECT_EQ(gd::test::list_dir(dir_.path()), std::vector<std::string>{"list.txt"});
}

TEST_F(Export, CancelledDialogFailsWithCancelledAndWritesNothing) {
  const fs::path existing = dir_.path() / "image_urls.txt";
  gd::test::write_file(existing, "keep");
  const std::vector<std::string> images{"https://e.example/a.png"};
  // No answer is queued, so both dialogs come back cancelled. The file named like the proposed
  // name keeps its contents.
  for (const auto& result :
       {gd::download::save_url_list(images, desktop_), gd::download::save_urls_csv(images, desktop_)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cancelled");
  }
  EXPECT_EQ(read_file(existing), "keep");
  EXPECT_EQ(gd::test::list_dir(dir_.path()), std::vector<std::string>{"image_urls.txt"});
}

TEST_F(Export, FailedWriteReturnsTheSystemErrorText) {
  desktop_.answers.push_back((dir_.path() / "missing" / "list.txt").string());
  auto result = gd::download::save_url_list({"u"}, desktop_);
  ASSERT_FALSE(result);
  // The missing parent folder makes the write fail, and the system's own text comes back
  // unchanged.
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST_F(Export, PickersReturnTheChoiceOrNothingWhenCancelled) {
  // std::nullopt stands for a cancelled dialog. The folder picker only counts in folder_requests,
  // while the ZIP picker records save requests.
  desktop_.answers = {"/tmp/chosen", std::nullopt, "/tmp/out.zip", std::nullopt};
  EXPECT_EQ(gd::download::pick_download_folder(desktop_), "/tmp/chosen");
  EXPECT_EQ(gd::download::pick_download_folder(desktop_), std::nullopt);
  EXPECT_EQ(gd::download::pick_zip_save_path(desktop_), "/tmp/out.zip");
  EXPECT_EQ(gd::download::pick_zip_save_path(desktop_), std::nullopt);
  EXPECT_EQ(desktop_.folder_requests, 2);
  ASSERT_EQ(desktop_.save_requests.size(), 2u);
  expect_request(desktop_.save_requests[0], "Zip archive", "*.zip", "images.zip");
  EXPECT_TRUE(gd::test::list_dir(dir_.path()).empty());
}

TEST_F(Export, ClipboardGetsTheTextAsGivenOrReportsItsError) {
  ASSERT_TRUE(gd::download::copy_to_clipboard("a\nb", desktop_));
  EXPECT_EQ(desktop_.copied, std::vector<std::string>{"a\nb"});
  // Once clipboard_error is set, the next copy fails with exactly that text.
  desktop_.clipboard_error = "Clipboard unavailable";
  auto result = gd::download::copy_to_clipboard("c", desktop_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Clipboard unavailable");
}

TEST_F(Export, CsvNamesFollowThePatternLikeTheDownloads) {
  const auto path = answer("named.csv");
  ASSERT_TRUE(gd::download::save_urls_csv(
      {"https://h.example/a/x.png", "https://h.example/b/x.png", "https://h.example/c"}, desktop_,
      *gd::download::NamePattern::parse("{host}_{name}")));
  EXPECT_EQ(read_file(path),
            "index,url,filename,extension\n"
            "1,https://h.example/a/x.png,h.example_x.png,png\n"
            "2,https://h.example/b/x.png,h.example_x (2).png,png\n"
            "3,https://h.example/c,h.example_c.jpg,jpg\n");
}

}  // namespace
