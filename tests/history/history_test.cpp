/*
 * Tests the extraction history in two ways. The parser gd::history::parse is checked directly
 * against file texts. The store is checked end to end by running the backend process with JSON
 * command lines, then reading its replies and the history.json it leaves in the data directory.
 * Each store test makes its own temporary data directory and may seed history.json with write. It
 * then sends record_extraction, get_history or clear_history and compares reply(id)["ok"] with the
 * file on disk. The id given to record has to be the one later passed to reply.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "history/store.h"
#include "support/backend_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gd::test::run_backend;
using nlohmann::ordered_json;

// Reads the whole file in binary mode, so comparisons see the exact bytes with no newline
// translation.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Overwrites the file with exactly these bytes. The temporary stream is flushed and closed at the
// end of the statement, before any backend is started.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string record(const std::string& url, int count, int id = 1) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"record_extraction","args":{"url":")" + url +
         R"(","imageCount":)" + std::to_string(count) + "}}";
}

// One parser input. PrintTo prints only the name, so a failing case is reported by its name and
// not by its raw, possibly invalid bytes.
struct FileCase {
  const char* name;
  const char* content;
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class InvalidHistoryFile : public testing::TestWithParam<FileCase> {};

// Every case must be rejected as a whole: parse returns no value at all, never a partial list of
// the entries read so far.
TEST_P(InvalidHistoryFile, ReadsAsEmpty) { EXPECT_FALSE(gd::history::parse(GetParam().content).has_value()); }

// The cases cover encoding (leading marker bytes, invalid UTF-8), shape (empty, truncated, a
// top-level object, a non-object element, trailing text, two arrays) and member rules (missing,
// duplicated, wrong type, negative, fractional, or one past the largest count and time accepted in
// the next test).
INSTANTIATE_TEST_SUITE_P(
    Files, InvalidHistoryFile,
    testing::Values(
        FileCase{"ByteOrderMark", "\xEF\xBB\xBF[]"},
        FileCase{"MissingCount", R"([{"url":"a","last_extracted_at":1}])"},
        FileCase{"DuplicatedMember", R"([{"url":"a","url":"b","image_count":1,"last_extracted_at":1}])"},
        FileCase{"NegativeCount", R"([{"url":"a","image_count":-1,"last_extracted_at":1}])"},
        FileCase{"CountTooLarge", R"([{"url":"a","image_count":4294967296,"last_extracted_at":1}])"},
        FileCase{"TimeTooLarge", R"([{"url":"a","image_count":1,"last_extracted_at":18446744073709551616}])"},
        FileCase{"FractionalTime", R"([{"url":"a","image_count":1,"last_extracted_at":1.5}])"},
        FileCase{"UrlNotText", R"([{"url":1,"image_count":1,"last_extracted_at":1}])"},
        FileCase{"TrailingText", R"([{"url":"a","image_count":1,"last_extracted_at":1}] x)"},
        FileCase{"TwoArrays", "[][]"}, FileCase{"Truncated", R"([{"url":"a","image_count":1)"},
        FileCase{"TopLevelObject", R"({"url":"a","image_count":1,"last_extracted_at":1})"},
        FileCase{"ElementNotObject", "[1]"}, FileCase{"Empty", ""},
        FileCase{"InvalidUtf8", "[{\"url\":\"\xff\"}]"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The largest accepted values: 4294967295 is the top of the count range and 18446744073709551615
// the top of the time range, each one below the CountTooLarge and TimeTooLarge cases. The extra
// member x is ignored even though it holds a url member of the wrong type.
TEST(HistoryFile, AcceptsWhiteSpaceAnyMemberOrderAndExtraMembers) {
  const auto entries = gd::history::parse(
      " [ {\"last_extracted_at\" : 18446744073709551615, \"x\": {\"url\": 1}, \"image_count\": 4294967295,"
      " \"url\": \"https://a\"} ]\n");
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1U);
  EXPECT_EQ((*entries)[0], (gd::history::Entry{"https://a", 4294967295U, 18446744073709551615ULL}));
}

TEST(HistoryStore, WritesCompactJsonWithMembersInOrder) {
  const fs::path dir = gd::test::make_temp_dir();
  const auto run = run_backend({"--data-dir", (dir / "nested" / "glimmerdock").string()},
                               {record("https://a.test/\\u00e9\\\"q", 7)});
  const std::string text = read(dir / "nested" / "glimmerdock" / "history.json");
  // The store stamps the time when it records, so the test takes the value from the reply instead
  // of predicting it.
  const auto time = run.reply(1)["ok"][0]["last_extracted_at"].get<std::uint64_t>();
  EXPECT_EQ(text, "[{\"url\":\"https://a.test/\xC3\xA9\\\"q\",\"image_count\":7,\"last_extracted_at\":" +
                      std::to_string(time) + "}]");
}

TEST(HistoryStore, RecordingAgainMovesTheSiteToTheFrontAndKeepsOtherSpellingsApart) {
  const auto run =
      run_backend({"--data-dir", gd::test::make_temp_dir()},
                  {record("https://a", 1, 1), record("https://b", 2, 2), record("https://A", 3, 3),
                   record("https://a/", 4, 4), record("https://a", 5, 5)});
  const auto list = run.reply(5)["ok"];
  std::vector<std::string> urls;
  for (const auto& entry : list) urls.push_back(entry["url"]);
  // Newest first: a (count 5), a/ (4), A (3), b (2). The first a entry, with count 1, is gone.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://a", "https://a/", "https://A", "https://b"}));
  // The moved entry carries the count of the latest recording, not the first one.
  EXPECT_EQ(run.reply(5)["ok"][0]["image_count"], 5);
}

// A hand-written file longer than the limit is answered in full by get_history, but the next
// recording trims the list to 50 entries. The result is the new entry plus s0 to s48, so s49 to
// s59 are dropped.
TEST(HistoryStore, KeepsFiftyNewestAndAnswersALongerHandWrittenFileInFull) {
  const fs::path dir = gd::test::make_temp_dir();
  std::string file = "[";
  // Entries s0 to s59 all share one time, so only their order in the file decides what is kept.
  for (int i = 0; i < 60; ++i) {
    file += std::string(i ? "," : "") + R"({"url":"https://s)" + std::to_string(i) +
            R"(","image_count":1,"last_extracted_at":5})";
  }
  write(dir / "history.json", file + "]");
  const auto run = run_backend({"--data-dir", dir.string()},
                               {R"({"id":1,"cmd":"get_history"})", record("https://new", 1, 2)});
  EXPECT_EQ(run.reply(1)["ok"].size(), 60U);
  const auto after = run.reply(2)["ok"];
  ASSERT_EQ(after.size(), 50U);
  EXPECT_EQ(after[0]["url"], "https://new");
  EXPECT_EQ(after[49]["url"], "https://s48");
  // The trimmed list is also what reaches the disk.
  EXPECT_EQ(gd::history::parse(read(dir / "history.json"))->size(), 50U);
}

// A negative count makes the whole file invalid, so nothing of it is kept. get_history answers an
// empty list and the next record writes a list holding only the new entry.
TEST(HistoryStore, AnInvalidFileIsReplacedByTheNewEntryAlone) {
  const fs::path dir = gd::test::make_temp_dir();
  write(dir / "history.json", R"([{"url":"old","image_count":-1,"last_extracted_at":1}])");
  const auto run =
      run_backend({"--data-dir", dir.string()}, {R"({"id":1,"cmd":"get_history"})", record("n", 2, 2)});
  EXPECT_EQ(run.reply(1)["ok"], ordered_json::array());
  EXPECT_EQ(run.reply(2)["ok"].size(), 1U);
}

// clear_history with nothing to clear still answers null. Neither the read nor the clear creates
// history.json.
TEST(HistoryStore, WithoutAFileReadsEmptyCreatesNothingAndClearAnswersNull) {
  const fs::path dir = gd::test::make_temp_dir();
  const auto run = run_backend({"--data-dir", dir.string()},
                               {R"({"id":1,"cmd":"get_history"})", R"({"id":2,"cmd":"clear_history"})"});
  EXPECT_EQ(run.reply(1)["ok"], ordered_json::array());
  EXPECT_TRUE(run.reply(2)["ok"].is_null());
  EXPECT_FALSE(fs::exists(dir / "history.json"));
}

// The backend answers with the new list even though saving it fails. The old file must stay byte
// for byte, and no temporary file may be left behind, so history.json is the only entry in the
// directory.
TEST(HistoryStore, AFailedWriteLeavesThePreviousHistoryIntactAndStillAnswersTheNewList) {
  const fs::path dir = gd::test::make_temp_dir();
  const std::string before = R"([{"url":"keep","image_count":1,"last_extracted_at":1}])";
  write(dir / "history.json", before);
  // A file-size limit of zero makes every file write fail, as a full disk would, also for
  // root (who ignores permissions).
  const auto run =
      run_backend({"--data-dir", dir.string()}, {record("new", 2, 1)}, "ulimit -f 0; trap '' XFSZ;");
  // Ignoring XFSZ in the shell prefix makes the over-limit write return an error instead of
  // killing the backend, so reply 1 still arrives.
  EXPECT_EQ(run.reply(1)["ok"][0]["url"], "new");
  EXPECT_EQ(read(dir / "history.json"), before);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1U) << "the temporary file is removed";
}

// A valid history padded with white space past the 16 MiB read bound counts as invalid like
// any other, and the next recording replaces it. (The bound itself is the reader's test.)
TEST(HistoryStore, AFileLargerThanTheReadBoundIsInvalid) {
  const fs::path dir = gd::test::make_temp_dir();
  std::string file = R"([{"url":"https://kept","image_count":3,"last_extracted_at":9}])";
  // Padding with spaces keeps the JSON valid, so only its length of kMaxFileBytes + 1 bytes can
  // cause the rejection.
  file.resize(gd::history::kMaxFileBytes + 1, ' ');
  write(dir / "history.json", file);
  const auto run = run_backend({"--data-dir", dir.string()},
                               {R"({"id":1,"cmd":"get_history"})", record("https://new", 1, 2)});
  EXPECT_EQ(run.reply(1)["ok"], ordered_json::array());
  EXPECT_EQ(run.reply(2)["ok"].size(), 1U);
}

// Clearing after a record deletes the file rather than writing an empty list, and a later read
// answers empty.
TEST(HistoryStore, ClearRemovesTheFile) {
  const fs::path dir = gd::test::make_temp_dir();
  const auto run = run_backend(
      {"--data-dir", dir.string()},
      {record("a", 1, 1), R"({"id":2,"cmd":"clear_history"})", R"({"id":3,"cmd":"get_history"})"});
  EXPECT_FALSE(fs::exists(dir / "history.json"));
  EXPECT_EQ(run.reply(3)["ok"], ordered_json::array());
}

}  // namespace
