// The sidecar's output records: an "images" record is split so that no line passes the bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "records.h"

namespace gd::extractor {
namespace {

using ::testing::ElementsAre;

// Deleter for the unique_ptr in lines_of, so the temporary stream is closed on every return path;
// the C library removes a std::tmpfile file when it is closed.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The lines `report` is written as, with lines of at most `max_line` bytes.
std::vector<std::string> lines_of(const std::vector<std::string>& urls, std::size_t max_line) {
  // std::tmpfile opens an update stream, so Records writes through the same FILE* that is read
  // back after the rewind.
  std::unique_ptr<std::FILE, FileCloser> file(std::tmpfile());
  Records records(file.get(), max_line);
  // The last field is the URL count, taken from the list so the report agrees with it.
  records.page(PageReport{1, 1, "https://example.com/", urls, static_cast<unsigned>(urls.size())});
  std::rewind(file.get());
  std::vector<std::string> lines;
  std::string line;
  // Lines are cut at each '\n' and stored without it; bytes after the final newline are not
  // returned, so only finished lines are compared.
  for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  // Requires page to have written at least one line.
  lines.erase(lines.begin());  // the progress record
  return lines;
}

// The name becomes the test name through the instantiation's lambda; lines holds every images line
// exactly.
struct SplitCase {
  const char* name;
  std::vector<std::string> urls;
  std::size_t max_line;
  std::vector<std::string> lines;
};

class RecordsSplit : public ::testing::TestWithParam<SplitCase> {};

// Worked example: "u1" and "u2" need 25 + 4 + 1 + 4 + 2 = 36 bytes with the comma, so a bound of
// 36 keeps one record and 35 splits it; the escaped "a\"b" takes 6 bytes, so 25 + 6 + 2 = 33 fits
// exactly.
TEST_P(RecordsSplit, KeepsEveryLineWithinTheBound) {
  const auto lines = lines_of(GetParam().urls, GetParam().max_line);
  EXPECT_EQ(lines, GetParam().lines);
  // Checked apart from the equality, so an over-long line is still reported when the expected list
  // is wrong; sizes are in bytes without the newline.
  for (const auto& line : lines) EXPECT_LE(line.size(), GetParam().max_line);
}

// {"type":"images","urls":[ is 25 bytes and ]} 2, so "u1" (4 bytes with quotes) fills 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordsSplit,
    ::testing::Values(SplitCase{"NoImagesStillOneRecord", {}, 100, {R"({"type":"images","urls":[]})"}},
                      SplitCase{"AllFitInOne", {"u1", "u2"}, 36, {R"({"type":"images","urls":["u1","u2"]})"}},
                      SplitCase{"OneByteTooManySplits",
                                {"u1", "u2"},
                                35,
                                {R"({"type":"images","urls":["u1"]})", R"({"type":"images","urls":["u2"]})"}},
                      SplitCase{
                          "EscapesCount",
                          {"a\"b", "c"},
                          33,
                          {R"({"type":"images","urls":["a\"b"]})", R"({"type":"images","urls":["c"]})"}},
                      SplitCase{"AnAddressTooLongForAnyLineIsLeftOut",
                                {"u1", std::string(40, 'x'), "u3"},
                                36,
                                {R"({"type":"images","urls":["u1","u3"]})"}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace gd::extractor
