/*
 * Checks read_small_file with an 8-byte bound over a table of planted paths. The content comes
 * back only for a regular file of at most 8 bytes, and through a symlink only under Links::Follow.
 * A missing path, a directory, a FIFO, an oversize file or a refused link give nothing. Each
 * case's plant function builds its file in a fresh TempDir, with a second path to serve as a link
 * target.
 */
#include "common/platform/read_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using gd::Links;

struct Case {
  const char* name;
  void (*plant)(const fs::path& file, const fs::path& elsewhere);
  Links links;
  // std::nullopt means the read must be refused, which differs from the empty string an empty file
  // returns.
  std::optional<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ReadSmallFile : public testing::TestWithParam<Case> {};

// The bound is 8 bytes throughout.
TEST_P(ReadSmallFile, AnswersOnlyARegularFileWithinTheBound) {
  const gd::test::TempDir dir;
  GetParam().plant(dir.path() / "file", dir.path() / "elsewhere");
  EXPECT_EQ(gd::read_small_file(dir.path() / "file", 8, GetParam().links), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadSmallFile,
    testing::Values(
        Case{"ExactlyTheBound", [](const fs::path& f, const fs::path&) { write(f, "12345678"); },
             Links::Refuse, "12345678"},
        Case{"OneBytePastTheBound", [](const fs::path& f, const fs::path&) { write(f, "123456789"); },
             Links::Refuse, std::nullopt},
        Case{"Empty", [](const fs::path& f, const fs::path&) { write(f, ""); }, Links::Refuse, ""},
        Case{"Missing", [](const fs::path&, const fs::path&) {}, Links::Follow, std::nullopt},
        Case{"LinkRefused",
             [](const fs::path& f, const fs::path& e) {
               write(e, "secret");
               fs::create_symlink(e, f);
             },
             Links::Refuse, std::nullopt},
        Case{"LinkFollowed",
             [](const fs::path& f, const fs::path& e) {
               write(e, "shared");
               fs::create_symlink(e, f);
             },
             Links::Follow, "shared"},
        Case{"Directory", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, Links::Follow,
             std::nullopt},
        Case{"FifoNotWaitedOn", [](const fs::path& f, const fs::path&) { mkfifo(f.c_str(), 0600); },
             Links::Follow, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
