// The picture library's database, <data folder>/library.sqlite3: the watched folders, the
// picture files found in them, every picture a download saved, and fingerprints of web
// addresses. WAL journal, a busy timeout so that two running instances take turns, a
// schema version with migrations, every write in one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "library/sqlite.h"

namespace gd::library {

inline constexpr const char* kFileName = "library.sqlite3";
// How long one instance waits for the other's write to finish.
inline constexpr int kBusyTimeoutMs = 10000;

// What was learnt by reading a picture's bytes.
struct PictureFacts {
  std::string sha256;                  // 32 raw bytes
  std::optional<std::uint64_t> print;  // fingerprint bits; none when the picture does not decode
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string format;  // empty when unknown
};

struct Folder {
  std::int64_t id = 0;
  std::string path;
  std::uint32_t pictures = 0;             // present files
  std::optional<std::int64_t> last_scan;  // seconds since 1970, when a scan last finished
};

// A file as the last scan left it, for deciding what a new scan must read.
struct KnownFile {
  std::int64_t id = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds of the file clock
  bool present = true;
};

struct ScannedFile {
  std::string relative;  // inside its folder, '/' separated
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  PictureFacts facts;
};

struct Save {
  std::string url;    // normalised
  std::string page;   // empty when unknown
  std::string file;   // the saved file, or the archive
  std::string entry;  // the archive entry; empty for a file
  std::uint64_t size = 0;
  std::int64_t saved_at = 0;
  PictureFacts facts;
};

// A picture the library holds, as the matcher sees it.
struct Picture {
  std::uint64_t print = 0;
  std::string file;  // full path
  std::string entry;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// Where a fingerprint of prints() comes from, to fetch the rest of that picture only for
// the few that match.
struct PictureRef {
  std::uint64_t print = 0;
  std::int64_t id = 0;
  bool saved = false;  // a row of saves, else of files
};

class Store {
 public:
  // Opens or creates the database in `directory` (made when missing), mode 0600, and brings
  // its schema up to date. A file that is not a database, is damaged or cannot be opened is
  // renamed library.sqlite3.broken-<seconds> and replaced by a new one; `moved_aside` then
  // receives the new name. Fails only when no database can be had at all.
  // Renames the database in `directory` (and its journal files) to
  // library.sqlite3.broken-<seconds> and answers the new name.
  static Result<std::filesystem::path> set_aside(const std::filesystem::path& directory);

  static Result<Store> open(const std::filesystem::path& directory,
                            std::optional<std::filesystem::path>* moved_aside = nullptr);

  // The schema version this build writes; older databases are migrated on open.
  static int schema_version();

  // Everything below throws sql::SqlError on a database failure.
  std::vector<Folder> folders() const;
  std::optional<Folder> folder(const std::string& path) const;
  void add_folder(const std::string& path, std::int64_t now);
  void remove_folder(std::int64_t id);
  void forget();

  std::unordered_map<std::string, KnownFile> known_files(std::int64_t folder) const;
  // Inserts or replaces the rows of `files`, marks `returned` present again, in one transaction.
  void write_files(std::int64_t folder, const std::vector<ScannedFile>& files,
                   const std::vector<std::int64_t>& returned);
  // A finished scan: the files it did not find are removed, and the time is kept.
  void finish_scan(std::int64_t folder, const std::vector<std::int64_t>& vanished, std::int64_t now);

  void record_saves(const std::vector<Save>& saves);
  // Per normalised address, its saves, newest first.
  std::vector<std::vector<Picture>> saves_of(const std::vector<std::string>& urls) const;

  // Every fingerprinted picture, in short: present files of watched folders, and saves.
  std::vector<PictureRef> prints() const;
  // The pictures behind the refs, in their order.
  std::vector<Picture> pictures(const std::vector<PictureRef>& refs) const;

  std::vector<std::optional<std::uint64_t>> address_prints(const std::vector<std::string>& urls) const;
  void record_address_prints(const std::vector<std::pair<std::string, std::uint64_t>>& prints);

  // Changes whenever another connection commits; this connection's own commits leave it.
  std::int64_t data_version() const;

  const sql::Db& db() const { return db_; }

 private:
  explicit Store(sql::Db db) : db_(std::move(db)) {}
  sql::Db db_;
};

}  // namespace gd::library
