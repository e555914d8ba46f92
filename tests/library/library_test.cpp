/*
 * Unit tests for the picture library, run in process. They cover the fingerprint index PrintIndex,
 * the SQLite-backed Store, and the Library that joins folders, scans, saves and fingerprints into
 * marks. Store tests work on library.sqlite3 in a temporary directory: they write old, newer and
 * damaged files directly and run two processes writing at once. LibraryTest builds one Library on
 * a fresh data directory with an emitter that records every event under a mutex. Its tests add
 * folders, scan, remember saves and keep fingerprints for URLs, then ask match, skip_reason,
 * known_prints or folders what the library knows.
 */
#include "library/library.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "dedupe/fingerprint.h"
#include "library/index.h"
#include "library/scan.h"
#include "library/store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gd::library::Library;
using gd::library::Mark;
using gd::library::PrintIndex;
using gd::library::Store;

// Reads the whole file as bytes in binary mode.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent directories first, so a file can be placed in a directory that does not exist
// yet.
void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The directory of test pictures, fixed at build time.
fs::path image(const std::string& name) { return fs::path(LIBRARY_IMAGE_DIR) / name; }

// A test picture's fingerprint computed from its file bytes. A picture that gives no fingerprint
// yields an empty string rather than no value.
std::string print_of(const std::string& name) {
  const std::string bytes = read_bytes(image(name));
  return gd::dedupe::fingerprint(
             std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
      .value_or("");
}

// ---- fingerprint index ----------------------------------------------------------------

TEST(PrintIndex, FindsWithinFiveBitsAndNothingFurther) {
  // The index holds three prints, with base at index 1 between two copies of its complement.
  const std::uint64_t base = 0x5a5a'1234'f0f0'9876ull;
  for (int flipped = 0; flipped <= 8; ++flipped) {
    std::uint64_t query = base;
    // Spread the flips over different bands, the case a single-band lookup would miss.
    for (int i = 0; i < flipped; ++i) query ^= 1ull << (i * 7 + 3);
    const PrintIndex index({~base, base, ~base});
    // Up to five flipped bits still find index 1. Six or more find nothing, because each
    // complement is at least 56 bits from the query.
    const std::optional<std::size_t> expected = flipped <= 5 ? std::optional<std::size_t>(1) : std::nullopt;
    EXPECT_EQ(index.closest(query), expected) << flipped << " bits";
  }
}

// Random prints and queries are checked against a brute-force scan, which keeps the first index
// with the smallest distance up to kSamePictureMaxBits. closest must agree on both hit and index.
TEST(PrintIndex, AgreesWithComparingEveryPair) {
  // A fixed seed makes every run, and every failure, repeat exactly.
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> prints(5000);
  for (auto& print : prints) print = rng();
  std::vector<std::uint64_t> queries;
  // Most queries are a stored print with 0 to 8 random bit flips, and a bit may flip twice and
  // cancel out. Every fourth query is a fresh random value.
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t query = prints[rng() % prints.size()];
    const int flips = static_cast<int>(rng() % 9);
    for (int f = 0; f < flips; ++f) query ^= 1ull << (rng() % 64);
    queries.push_back(i % 4 == 0 ? rng() : query);
  }
  const PrintIndex index(prints);
  for (const auto query : queries) {
    std::optional<std::size_t> expected;
    // The search starts one past the limit, so only distances within kSamePictureMaxBits can
    // become the best.
    int best = gd::dedupe::kSamePictureMaxBits + 1;
    for (std::size_t i = 0; i < prints.size(); ++i)
      if (const int distance = std::popcount(prints[i] ^ query); distance < best) {
        best = distance;
        expected = i;
      }
    ASSERT_EQ(index.closest(query), expected) << std::hex << query;
  }
}

// ---- the store ------------------------------------------------------------------------

class StoreFile : public testing::Test {
 protected:
  fs::path dir_ = gd::test::make_temp_dir();
  fs::path file_ = dir_ / "library.sqlite3";
};

// A new database file gets mode 0600, so only its owner can read or write it, and its journal mode
// reads back as wal.
TEST_F(StoreFile, IsCreatedPrivateWithWriteAheadLog) {
  auto store = Store::open(dir_);
  ASSERT_TRUE(store) << store.error();
  struct stat info {};
  ASSERT_EQ(stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto mode = store->db().prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "wal");
}

// A version 1 database with one folder and one file row is upgraded in place. user_version moves
// to the current schema, both rows survive, and address prints, which the version 1 tables had no
// place for, can be stored and read back.
TEST_F(StoreFile, MigratesAnOlderSchemaKeepingItsRows) {
  {
    // The first schema, as its release wrote it.
    auto db = gd::library::sql::Db::open(file_);
    ASSERT_TRUE(db);
    db->exec(R"sql(
      CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, added_at INTEGER NOT NULL,
        last_scan INTEGER);
      CREATE TABLE files(id INTEGER PRIMARY KEY, folder INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
        relative TEXT NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, sha256 BLOB, print INTEGER,
        width INTEGER, height INTEGER, format TEXT, present INTEGER NOT NULL DEFAULT 1, UNIQUE(folder, relative));
      CREATE TABLE saves(id INTEGER PRIMARY KEY, url TEXT NOT NULL, page TEXT, file TEXT NOT NULL, entry TEXT,
        sha256 BLOB, print INTEGER, size INTEGER NOT NULL, width INTEGER, height INTEGER, saved_at INTEGER NOT NULL);
      CREATE INDEX saves_by_url ON saves(url);
      INSERT INTO folders(path, added_at) VALUES('/photos', 1);
      INSERT INTO files(folder, relative, size, mtime, print) VALUES(1, 'a.jpg', 10, 5, 7);
      PRAGMA user_version = 1;)sql");
  }
  auto store = Store::open(dir_);
  ASSERT_TRUE(store) << store.error();
  auto version = store->db().prepare("PRAGMA user_version");
  ASSERT_TRUE(version.step());
  EXPECT_EQ(version.integer(0), Store::schema_version());
  const auto folders = store->folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, "/photos");
  EXPECT_EQ(folders[0].pictures, 1u);
  store->record_address_prints({{"https://a.example/x.png", 99}});
  EXPECT_EQ(store->address_prints({"https://a.example/x.png"})[0], 99u);
}

// A database stamped with a higher user_version is refused with an error that names the schema
// number, and the file stays where it is.
TEST_F(StoreFile, ANewerSchemaIsLeftAloneAndRefused) {
  {
    auto db = gd::library::sql::Db::open(file_);
    ASSERT_TRUE(db);
    db->exec("CREATE TABLE later(x); PRAGMA user_version = 99;");
  }
  auto store = Store::open(dir_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "the picture library was written by a newer version of Glimmerdock (schema 99)");
  EXPECT_TRUE(fs::exists(file_));
}

class DamagedFile : public StoreFile, public testing::WithParamInterface<std::string> {};

// Given a place to report it, Store::open moves an unreadable file aside next to the database
// under a library.sqlite3.broken- name with its bytes unchanged. It then opens a fresh, working
// database.
TEST_P(DamagedFile, IsMovedAsideAndReplaced) {
  write_bytes(file_, GetParam());
  std::optional<fs::path> aside;
  auto store = Store::open(dir_, &aside);
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(aside);
  EXPECT_EQ(aside->parent_path(), dir_);
  EXPECT_TRUE(aside->filename().string().starts_with("library.sqlite3.broken-")) << *aside;
  EXPECT_EQ(read_bytes(*aside), GetParam());
  store->add_folder("/x", 1);
  EXPECT_EQ(store->folders().size(), 1u);
}

// A real database with 300 saves is checkpointed so that every row sits in the main file rather
// than the write-ahead log. Then 600 bytes starting at offset 3 * 4096 are overwritten.
std::string damaged_database() {
  const fs::path dir = gd::test::make_temp_dir();
  {
    auto store = Store::open(dir);
    std::vector<gd::library::Save> saves(300);
    for (std::size_t i = 0; i < saves.size(); ++i) saves[i].url = "https://a.example/" + std::to_string(i);
    store->record_saves(saves);
    store->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::string bytes = read_bytes(dir / "library.sqlite3");
  // Pages past the first two are the tables' rows: scribble over one of them.
  for (std::size_t i = 3 * 4096; i < 3 * 4096 + 600 && i < bytes.size(); ++i) bytes[i] = '\x5a';
  return bytes;
}

// The three cases are plain text, the SQLite header string followed by filler, and a real database
// with a damaged page.
INSTANTIATE_TEST_SUITE_P(Files, DamagedFile,
                         testing::Values(std::string("this is not a database, it is a text file\n"),
                                         std::string("SQLite format 3") + std::string(1, '\0') +
                                             std::string(200, 'x'),
                                         damaged_database()));

// A parent and a forked child each open the store and record 150 saves one at a time. Any SqlError
// counts as a lost write, and the final row count must be exactly 300.
TEST_F(StoreFile, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 150;
  const auto write = [&](const std::string& who) {
    auto store = Store::open(dir_);
    if (!store) return false;
    for (int i = 0; i < kEach; ++i) {
      gd::library::Save save;
      save.url = "https://" + who + ".example/" + std::to_string(i);
      save.file = "/f";
      try {
        store->record_saves({save});
      } catch (const gd::library::sql::SqlError&) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(Store::open(dir_));  // both find the schema made
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the parent's test framework teardown or atexit handlers.
  if (child == 0) _exit(write("child") ? 0 : 1);
  const bool parent_ok = write("parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(parent_ok);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A fresh open counts what both processes committed.
  auto store = Store::open(dir_);
  auto count = store->db().prepare("SELECT count(*) FROM saves");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), 2 * kEach);
}

// ---- the library: folders, scans, marks ----------------------------------------------

struct Recorded {
  // Guards events, since both the emitter and of touch the list.
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  // Called after the event is stored and outside the lock, so it can call back into the library,
  // as stop_scan does.
  std::function<void(const nlohmann::ordered_json&)> on_progress;

  // Copies, under the lock, the payloads of one event name in the order they were emitted.
  std::vector<nlohmann::ordered_json> of(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::ordered_json> list;
    for (const auto& [event, payload] : events)
      if (event == name) list.push_back(payload);
    return list;
  }
};

class LibraryTest : public testing::Test {
 protected:
  // Stores every event, then hands library-progress payloads to on_progress once the lock is
  // released.
  gd::EmitEvent emitter() {
    return [this](const std::string& name, const nlohmann::ordered_json& payload) {
      {
        std::lock_guard lock(recorded_.mutex);
        recorded_.events.emplace_back(name, payload);
      }
      if (name == "library-progress" && recorded_.on_progress) recorded_.on_progress(payload);
    };
  }

  // A picture folder holding `names` from the test pictures, each under `as` names.
  fs::path folder_with(const std::vector<std::pair<std::string, std::string>>& files) {
    // Each call makes a new temporary directory with a holidays subfolder, creating any
    // subdirectories named in the target paths.
    const fs::path folder = fs::path(gd::test::make_temp_dir()) / "holidays";
    for (const auto& [name, as] : files) {
      fs::create_directories((folder / as).parent_path());
      fs::copy_file(image(name), folder / as);
    }
    return folder;
  }

  // A failed match is reported, then replaced by empty marks of the right length, so callers can
  // keep indexing.
  std::vector<std::optional<Mark>> match(const std::vector<std::string>& urls,
                                         const gd::library::SizeOf& size_of = {}) {
    auto marks = library_.match(urls, size_of);
    EXPECT_TRUE(marks) << marks.error();
    return marks ? *marks : std::vector<std::optional<Mark>>(urls.size());
  }

  // Looks the folder up by its canonical path, the form folders() reports, and returns 0 when the
  // folder is not listed.
  std::uint32_t pictures_in(const fs::path& folder) {
    auto list = library_.folders();
    for (const auto& entry : *list)
      if (entry["folder"] == fs::canonical(folder).string()) return entry["pictures"].get<std::uint32_t>();
    return 0;
  }

  // Members are built in declaration order, so data_, runtime_ and recorded_ all exist before
  // library_ is constructed from them.
  fs::path data_ = gd::test::make_temp_dir();
  gd::Runtime runtime_{2, 2};
  Recorded recorded_;
  Library library_{data_, runtime_, emitter()};
};

// A missing path, a file, a folder inside a watched one, and a folder holding a watched one are
// each refused with a reason. The watched folder is named by its canonical path.
TEST_F(LibraryTest, AddingAFolderIsRefusedWithAReason) {
  const fs::path root = gd::test::make_temp_dir();
  fs::create_directories(root / "photos" / "2024");
  write_bytes(root / "file.jpg", "x");
  ASSERT_TRUE(library_.add_folder((root / "photos").string()));
  const std::string photos = fs::canonical(root / "photos").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(root / "missing").string(), "No such file or directory"},
      {(root / "file.jpg").string(), "Not a directory"},
      {(root / "photos" / "2024").string(), "it is inside the watched folder " + photos},
      {root.string(), "it holds the watched folder " + photos},
  };
  for (const auto& [folder, why] : cases) {
    const auto added = library_.add_folder(folder);
    ASSERT_FALSE(added) << folder;
    EXPECT_EQ(added.error(), "Cannot add folder " + folder + ": " + why);
  }
  // A different spelling of the watched folder resolves to the same path, so it is accepted and no
  // second entry appears.
  EXPECT_TRUE(library_.add_folder((root / "photos" / ".." / "photos").string())) << "the same folder again";
  EXPECT_EQ(library_.folders()->size(), 1u);
}

// One scanned picture is compared with five URLs whose fingerprints are kept. The first four match
// IMG_0042.png at 640x480. larger is true for the 1280x960 double, false for the 320x240 half, and
// unset where the size callback gives no size. other.png is a different picture and finds nothing.
TEST_F(LibraryTest, CopiesOfAPictureAreRecognisedAndADifferentOneIsNot) {
  const fs::path folder = folder_with({{"IMG_0042.png", "IMG_0042.png"}});
  ASSERT_TRUE(library_.add_folder(folder.string()));
  ASSERT_TRUE(library_.scan());
  const std::vector<std::string> names = {"photo.png", "photo_q60.jpg", "photo_half.png", "photo_double.png",
                                          "other.png"};
  std::vector<std::string> urls;
  std::vector<std::optional<std::string>> prints;
  for (const auto& name : names) {
    urls.push_back("https://site.example/" + name);
    prints.push_back(print_of(name));
  }
  library_.keep_prints(urls, prints);
  const auto marks = match(urls, [](const std::string& url) -> std::optional<gd::library::Size> {
    if (url.ends_with("_double.png")) return gd::library::Size{1280, 960};
    if (url.ends_with("_half.png")) return gd::library::Size{320, 240};
    return std::nullopt;
  });
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    ASSERT_TRUE(marks[i]) << names[i];
    EXPECT_EQ(marks[i]->kind, Mark::Kind::Picture) << names[i];
    EXPECT_EQ(marks[i]->file, (fs::canonical(folder) / "IMG_0042.png").string());
    EXPECT_EQ(marks[i]->size, fs::file_size(folder / "IMG_0042.png"));
    EXPECT_EQ(marks[i]->width, 640u);
    EXPECT_EQ(marks[i]->height, 480u);
  }
  EXPECT_EQ(marks[3]->larger, true);
  EXPECT_EQ(marks[2]->larger, false);
  EXPECT_EQ(marks[0]->larger, std::nullopt);
  EXPECT_FALSE(marks[4]) << "a different picture of the same colours";
  // known_prints answers the kept fingerprint for each URL, and no value for a URL it has never
  // seen.
  EXPECT_EQ(library_.known_prints({urls[1], "https://site.example/never"}),
            (std::vector<std::optional<std::string>>{prints[1], std::nullopt}));
}

// Links are not followed: the linked folder and the linked file point outside, and notes.txt is
// not a picture. The first scan therefore counts only a.png and sub/b.png.
TEST_F(LibraryTest, ScanFindsChangesAndRemovalsAndLeavesLinksAlone) {
  const fs::path folder = folder_with({{"photo.png", "a.png"}, {"other.png", "sub/b.png"}});
  const fs::path outside = folder_with({{"photo_q60.jpg", "elsewhere.jpg"}});
  fs::create_directory_symlink(outside, folder / "linked-folder");
  fs::create_symlink(outside / "elsewhere.jpg", folder / "linked.jpg");
  write_bytes(folder / "notes.txt", "not a picture");
  ASSERT_TRUE(library_.add_folder(folder.string()));
  ASSERT_TRUE(library_.scan());
  EXPECT_EQ(pictures_in(folder), 2u);
  const auto events = recorded_.of("library-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(
      events.back().dump(),
      nlohmann::ordered_json({{"folder", fs::canonical(folder).string()}, {"done", 2}, {"total", 2}}).dump());

  // Removing one picture and adding another leaves the count at 2 after the rescan.
  fs::remove(folder / "sub" / "b.png");
  fs::copy_file(image("photo_half.png"), folder / "c.png");
  ASSERT_TRUE(library_.scan());
  EXPECT_EQ(pictures_in(folder), 2u);
  std::vector<std::string> urls = {"https://x.example/other.png", "https://x.example/half.png"};
  library_.keep_prints(urls, {print_of("other.png"), print_of("photo_half.png")});
  auto marks = match(urls);
  EXPECT_FALSE(marks[0]) << "a removed file is no longer matched";
  ASSERT_TRUE(marks[1]);

  // Put back: present again without being read, since its size and time are as they were.
  fs::copy_file(image("other.png"), folder / "sub" / "b.png");
  ASSERT_TRUE(library_.scan());
  // The restored file is counted again, making 3 with c.png.
  EXPECT_EQ(pictures_in(folder), 3u);
  EXPECT_TRUE(match(urls)[0]);
  EXPECT_TRUE(fs::exists(outside / "elsewhere.jpg")) << "the library never touches a user's file";
}

TEST_F(LibraryTest, AnUnchangedFolderIsNotReadAgain) {
  const fs::path folder = folder_with({{"photo.png", "a.png"}, {"other.png", "b.png"}});
  ASSERT_TRUE(library_.add_folder(folder.string()));
  ASSERT_TRUE(library_.scan());
  // Clearing the events means the check below sees only the second scan's progress.
  recorded_.events.clear();
  ASSERT_TRUE(library_.scan());
  // Everything is done once the unchanged files are counted, before any file is opened.
  const auto events = recorded_.of("library-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["done"], 2);
  EXPECT_EQ(events.front()["total"], 2);
}

TEST_F(LibraryTest, AStoppedScanResumesWhereItStopped) {
  // More files than one batch, so that progress comes before the end however fast the scan.
  std::vector<std::pair<std::string, std::string>> files;
  // Two hundred files alternating between two pictures, named p0.png to p199.png.
  for (int i = 0; i < 200; ++i)
    files.emplace_back(i % 2 ? "photo_half.png" : "other.png", "p" + std::to_string(i) + ".png");
  const fs::path folder = folder_with(files);
  ASSERT_TRUE(library_.add_folder(folder.string()));
  // Stops the scan from inside the first progress event that reports any work done.
  recorded_.on_progress = [this](const nlohmann::ordered_json& payload) {
    if (payload["done"].get<int>() > 0) library_.stop_scan();
  };
  ASSERT_TRUE(library_.scan());
  const std::uint32_t first = pictures_in(folder);
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, 200u);
  ASSERT_TRUE(library_.folders());
  EXPECT_TRUE((*library_.folders())[0]["last_scan"].is_null()) << "a stopped scan has not finished";

  // Clearing the hook lets the second scan run to the end.
  recorded_.on_progress = nullptr;
  recorded_.events.clear();
  ASSERT_TRUE(library_.scan());
  EXPECT_EQ(pictures_in(folder), 200u);
  const auto events = recorded_.of("library-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["done"], first) << "what the first scan read is not read again";
  EXPECT_TRUE((*library_.folders())[0]["last_scan"].is_number());
}

// Saves are recorded by URL, saved path and archive entry. For an archive save, the picture's
// bytes are passed along.
TEST_F(LibraryTest, SavesAreMarkedByAddressUntilTheUserDeletesThem) {
  const fs::path saved = fs::path(gd::test::make_temp_dir()) / "0001_photo.png";
  fs::copy_file(image("photo.png"), saved);
  library_.remember("https://site.example/photo.png#top", saved.string(), "", "");
  const fs::path archive = saved.parent_path() / "archive.zip";
  library_.remember("https://site.example/in-zip.png", archive.string(), "0002_in-zip.png",
                    read_bytes(image("other.png")));
  // Waits until the remembered saves are recorded, so the match below can see them.
  library_.wait_for_saves();
  // Addresses match after normalisation: host case, the default 443 port and the #top fragment
  // make no difference.
  auto marks = match({"https://SITE.example:443/photo.png", "https://site.example/in-zip.png",
                      "https://site.example/unknown.png"});
  ASSERT_TRUE(marks[0]);
  EXPECT_EQ(marks[0]->kind, Mark::Kind::Address);
  EXPECT_EQ(marks[0]->file, saved.string());
  EXPECT_EQ(marks[0]->size, fs::file_size(saved));
  EXPECT_EQ(marks[0]->width, 640u);
  ASSERT_TRUE(marks[1]);
  EXPECT_EQ(marks[1]->kind, Mark::Kind::Deleted) << "the archive is gone";
  EXPECT_EQ(marks[1]->entry, "0002_in-zip.png");
  EXPECT_FALSE(marks[2]);

  fs::remove(saved);
  // Its own fingerprint finds the save, which is no picture the user has any more.
  library_.keep_prints({"https://site.example/photo.png"}, {print_of("photo.png")});
  marks = match({"https://site.example/photo.png"});
  ASSERT_TRUE(marks[0]);
  EXPECT_EQ(marks[0]->kind, Mark::Kind::Deleted);

  // A saved picture is also a library picture: a copy found elsewhere matches it.
  std::ofstream(archive).put('\0');
  // Creating a file at the archive path again means the save's file exists, so the fingerprint
  // match is of kind Picture rather than Deleted, and the archive entry is kept.
  library_.keep_prints({"https://other.example/copy.jpg"}, {print_of("other.png")});
  marks = match({"https://other.example/copy.jpg"});
  ASSERT_TRUE(marks[0]);
  EXPECT_EQ(marks[0]->kind, Mark::Kind::Picture);
  EXPECT_EQ(marks[0]->entry, "0002_in-zip.png");
}

// The saved picture is photo.png at 640x480.
TEST_F(LibraryTest, SkipReasonsFollowTheChoice) {
  const fs::path saved = fs::path(gd::test::make_temp_dir()) / "kept.png";
  fs::copy_file(image("photo.png"), saved);
  library_.remember("https://site.example/kept.png", saved.string(), "", "");
  library_.wait_for_saves();
  const std::string url = "https://site.example/kept.png";
  const auto bigger = [](const std::string&) -> std::optional<gd::library::Size> {
    return gd::library::Size{4000, 3000};
  };
  const auto smaller = [](const std::string&) -> std::optional<gd::library::Size> {
    return gd::library::Size{10, 10};
  };
  using gd::library::IfHave;
  // Download never skips and Skip always does. SkipUnlessLarger skips only when the offered size
  // is not larger, so 10x10 is skipped and 4000x3000 is fetched.
  const std::string reason = "in library: " + saved.string();
  EXPECT_EQ(library_.skip_reason(url, IfHave::Download, smaller), std::nullopt);
  EXPECT_EQ(library_.skip_reason(url, IfHave::Skip, bigger), reason);
  EXPECT_EQ(library_.skip_reason(url, IfHave::SkipUnlessLarger, smaller), reason);
  EXPECT_EQ(library_.skip_reason(url, IfHave::SkipUnlessLarger, bigger), std::nullopt);
  // An unknown size counts as possibly larger, so the picture is fetched.
  EXPECT_EQ(library_.skip_reason(url, IfHave::SkipUnlessLarger, {}), std::nullopt) << "unknown size: fetched";
  EXPECT_EQ(library_.skip_reason("https://site.example/new.png", IfHave::Skip, {}), std::nullopt);
}

TEST_F(LibraryTest, ForgettingEmptiesEverythingButTheUsersFiles) {
  const fs::path folder = folder_with({{"photo.png", "a.png"}});
  ASSERT_TRUE(library_.add_folder(folder.string()));
  ASSERT_TRUE(library_.scan());
  library_.remember("https://site.example/a.png", (folder / "a.png").string(), "", "");
  library_.wait_for_saves();
  ASSERT_TRUE(library_.forget());
  EXPECT_TRUE(library_.folders()->empty());
  EXPECT_FALSE(match({"https://site.example/a.png"})[0]);
  EXPECT_TRUE(fs::exists(folder / "a.png"));
  // After forgetting, the URL text appears nowhere in the database file's bytes, not merely in no
  // query result.
  EXPECT_EQ(read_bytes(data_ / "library.sqlite3").find("site.example"), std::string::npos);
}

// The garbage file is found on first use, here folders(), then moved aside and reported by exactly
// one library-notice event.
TEST_F(LibraryTest, ADamagedDatabaseIsReplacedWithANotice) {
  write_bytes(data_ / "library.sqlite3", "garbage that is no database at all");
  const auto folders = library_.folders();
  ASSERT_TRUE(folders) << folders.error();
  const auto notices = recorded_.of("library-notice");
  ASSERT_EQ(notices.size(), 1u);
  const std::string text = notices[0].get<std::string>();
  EXPECT_TRUE(
      text.starts_with("The picture library was damaged; it was moved aside to library.sqlite3.broken-"))
      << text;
}

}  // namespace
