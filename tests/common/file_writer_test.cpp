/*
 * Tests the atomic file helpers against a real temporary folder. It covers the permission bits
 * replace_file leaves under different umasks and access levels, NewFile's refusal to overwrite and
 * its restart, and ScratchFile's nameless storage and read-back in pieces. It also covers
 * create_private_folder and the sweep of leftover temporaries. Each test builds its own Folder, so
 * names() sees only what the code under test left behind. The read, write and mode_of helpers
 * inspect results through the plain file system rather than through gd.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gd::Access;

// A temporary folder that also lists what it holds.
class Folder : public gd::test::TempDir {
 public:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path())) out.push_back(entry.path().filename().string());
    // Sorted so comparisons with an expected list don't depend on directory iteration order, which
    // the file system leaves unspecified.
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Returns only the permission bits (07777), dropping the file-type bits of st_mode; a failed stat
// gives 0, which no expected mode here equals, so a missing file fails the comparison rather than
// the helper.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back.
class Umask {
 public:
  // The umask is process-wide, so the destructor must restore the old mask or later tests in the
  // same process would create files with the wrong mode; copying is deleted so the restore happens
  // exactly once.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// expected is the mode the target must end with: for Default it is 0666 with the umask bits
// cleared (0666 & ~022 = 0644, 0666 & ~077 = 0600), while Private gives 0600 under every umask in
// the table.
struct ModeCase {
  const char* name;
  Access access;
  mode_t umask;
  unsigned expected;
};

// Makes gtest print each case by its name instead of a byte dump.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ReplacedFileMode : public testing::TestWithParam<ModeCase> {};

TEST_P(ReplacedFileMode, FollowsTheUmaskUnlessPrivate) {
  Folder folder;
  // Set before replace_file runs so the created file is subject to this mask.
  const Umask mask(GetParam().umask);
  const fs::path target = folder.path() / "file";
  ASSERT_TRUE(gd::replace_file(target, "new", GetParam().access));
  EXPECT_EQ(mode_of(target), GetParam().expected);
  // Replacing an existing file gives the same mode, whatever the old file had.
  fs::permissions(target, fs::perms(0666));
  ASSERT_TRUE(gd::replace_file(target, "newer", GetParam().access));
  EXPECT_EQ(mode_of(target), GetParam().expected);
  EXPECT_EQ(read(target), "newer");
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacedFileMode,
                         testing::Values(ModeCase{"DefaultUnderUmask022", Access::Default, 022, 0644},
                                         ModeCase{"DefaultUnderUmask002", Access::Default, 002, 0664},
                                         ModeCase{"DefaultUnderUmask077", Access::Default, 077, 0600},
                                         ModeCase{"PrivateUnderUmask000", Access::Private, 000, 0600},
                                         ModeCase{"PrivateUnderUmask022", Access::Private, 022, 0600}));

// A whole new file in one go, as a download writes it piece by piece.
gd::Result<void> create_new(const fs::path& target, std::string_view bytes) {
  // Runs begin, write and commit in that order and returns at the first failure with that step's
  // error.
  auto file = gd::NewFile::begin(target);
  if (!file) return gd::Error{file.error()};
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

TEST(FileWriter, PrivateFolderIsCreated0700WhateverTheUmask) {
  Folder folder;
  const Umask mask(0);
  // Two levels deep so the missing parent share is created too; under umask 0 it comes out 0777,
  // showing that only the last component is made private.
  const fs::path data = folder.path() / "share" / "glimmerdock";
  ASSERT_TRUE(gd::create_private_folder(data));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data.parent_path()), 0777u);

  // An existing folder is used as it is.
  fs::permissions(data, fs::perms(0755));
  ASSERT_TRUE(gd::create_private_folder(data));
  EXPECT_EQ(mode_of(data), 0755u);
}

TEST(FileWriter, SavesANameOf250BytesInBothModes) {
  Folder folder;
  // 246 bytes plus a four-byte extension make a 250-byte name, close to the 255-byte limit common
  // Linux file systems put on one name component.
  const fs::path created = folder.path() / (std::string(246, 'n') + ".jpg");
  const fs::path replaced = folder.path() / (std::string(246, 'r') + ".csv");
  ASSERT_TRUE(create_new(created, "image"));
  ASSERT_TRUE(gd::replace_file(replaced, "a,b\n"));
  EXPECT_EQ(read(created), "image");
  EXPECT_EQ(read(replaced), "a,b\n");
  // Only the two targets remain, so neither way of writing leaves a temporary beside them.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{created.filename(), replaced.filename()}));
}

TEST(FileWriter, NewFileNeverReplacesAndLeavesNoTemporary) {
  Folder folder;
  const fs::path target = folder.path() / "0001_a.jpg";
  write(target, "old");
  const auto created = create_new(target, "new");
  ASSERT_FALSE(created);
  // The existing file must make the create fail rather than be overwritten; the text is the
  // system's strerror text for EEXIST.
  EXPECT_EQ(created.error(), "File exists");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"0001_a.jpg"});

  // The target may appear while the file is being written; the first one stays, and the
  // temporary file goes with the writer.
  {
    auto file = gd::NewFile::begin(folder.path() / "0002_b.jpg");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("late"));
    // The target appears after begin but before commit, so commit itself must notice it instead of
    // relying on a check made at begin.
    write(folder.path() / "0002_b.jpg", "first");
    EXPECT_FALSE(file->commit());
  }
  // Leaving the block destroys the writer; afterwards only the two targets are listed.
  EXPECT_EQ(read(folder.path() / "0002_b.jpg"), "first");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"0001_a.jpg", "0002_b.jpg"}));
}

TEST(FileWriter, NewFileStartsOverWithoutKeepingWhatWasWrittenBefore) {
  Folder folder;
  auto file = gd::NewFile::begin(folder.path() / "a.jpg");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("a broken first try"));
  // restart drops the bytes already written, so the committed file holds only what was written
  // after it.
  ASSERT_TRUE(file->restart());
  ASSERT_TRUE(file->write("whole"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(read(folder.path() / "a.jpg"), "whole");
}

TEST(FileWriter, ScratchFileReadsBackWhatWasWrittenAndLeavesNoName) {
  Folder folder;
  auto scratch = gd::ScratchFile::create(folder.path());
  ASSERT_TRUE(scratch);
  // Nothing is listed even right after create.
  EXPECT_TRUE(folder.names().empty());
  ASSERT_TRUE(scratch->write("dropped"));
  ASSERT_TRUE(scratch->restart());
  // More than one piece's worth, so the read-back crosses piece boundaries.
  std::string body;
  // Comma-joined numbers give a body just over 200000 bytes whose content changes with position,
  // so a piece delivered twice or out of order changes the result.
  for (int i = 0; body.size() < 200000; ++i) body += std::to_string(i) + ",";
  // Two writes split at 70000 check that consecutive writes append to each other.
  ASSERT_TRUE(scratch->write(body.substr(0, 70000)));
  ASSERT_TRUE(scratch->write(body.substr(70000)));
  EXPECT_EQ(scratch->size(), body.size());
  std::string back;
  std::size_t pieces = 0;
  ASSERT_TRUE(scratch->read([&](std::string_view piece) -> gd::Result<void> {
    back += piece;
    ++pieces;
    return {};
  }));
  EXPECT_EQ(back, body);
  // Only checks that the receiver was called more than once; the piece size itself is not pinned.
  EXPECT_GT(pieces, 1u);

  // A refused piece ends the read with the receiver's text.
  const auto refused = scratch->read([](std::string_view) -> gd::Result<void> { return gd::fail("full"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "full");
  EXPECT_TRUE(folder.names().empty());
}

TEST(FileWriter, FailedReplaceGivesTheSystemText) {
  Folder folder;
  const fs::path target = folder.path() / "missing" / "history.json";
  const auto replaced = gd::replace_file(target, "[]");
  ASSERT_FALSE(replaced);
  // The missing parent folder is not created; the error is the plain strerror text for ENOENT.
  EXPECT_EQ(replaced.error(), "No such file or directory");
}

// file is the name planted in the folder; old backdates it ten minutes; locked holds an exclusive
// flock on it during the sweep; removed says whether the sweep must delete it.
struct LeftoverCase {
  const char* name;
  std::string file;
  bool old;
  bool locked;
  bool removed;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class Leftover : public testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftover, IsRemovedOnlyWhenItIsAnAbandonedTemporary) {
  Folder folder;
  const fs::path path = folder.path() / GetParam().file;
  write(path, "partial body");
  if (GetParam().old) {
    // Backdating by ten minutes makes the file old enough to be swept, while JustCreated keeps the
    // current time and must survive.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(10));
  }
  // The descriptor is opened in every case and held across the sweep, so merely being open doesn't
  // keep a file; only the flock in the locked case differs.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (GetParam().locked) {
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  }
  gd::remove_leftover_temporaries(folder.path());
  ::close(fd);
  EXPECT_EQ(fs::exists(path), !GetParam().removed);
}

// These rows show a file is swept only when its name starts with .gd-tmp- followed by six letters
// and digits, it is old, and it is not locked; a shorter suffix, an underscore, or text before the
// prefix keeps it.
INSTANTIATE_TEST_SUITE_P(
    Table, Leftover,
    testing::Values(LeftoverCase{"Abandoned", ".gd-tmp-a1B2c3", true, false, true},
                    LeftoverCase{"StillBeingWritten", ".gd-tmp-a1B2c3", true, true, false},
                    LeftoverCase{"JustCreated", ".gd-tmp-a1B2c3", false, false, false},
                    LeftoverCase{"ShorterSuffix", ".gd-tmp-a1B2c", true, false, false},
                    LeftoverCase{"OtherCharacters", ".gd-tmp-a1B2c_", true, false, false},
                    LeftoverCase{"AnImage", "0001_.gd-tmp-a1B2c3", true, false, false}));

}  // namespace
