/*
 * Keeps the picture library in one SQLite file. open_database creates the file owner-only,
 * switches it to WAL, checks it for damage and brings its schema up to date, and Store::open moves
 * a damaged file aside and starts an empty one. Watched folders, their files, the saves downloads
 * made and the fingerprints of web addresses each have their own table. A scan reads known_files
 * for a folder, stores what it found with write_files, then marks the rest gone with finish_scan.
 * Each write runs in one IMMEDIATE transaction, and reads that take a list of addresses answer in
 * that list's order.
 */
#include "library/store.h"

#include <array>
#include <chrono>
#include <fstream>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace gd::library {
namespace {

namespace fs = std::filesystem;

// Each entry takes the schema from the version before it to its own number (PRAGMA
// user_version). Entries are never edited once released: a change is a new entry.
constexpr std::array<std::string_view, 2> kMigrations = {
    // 1: folders, their files and the saves.
    R"sql(
CREATE TABLE folders(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  added_at INTEGER NOT NULL,
  last_scan INTEGER);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  folder INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  relative TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  sha256 BLOB,
  print INTEGER,
  width INTEGER,
  height INTEGER,
  format TEXT,
  present INTEGER NOT NULL DEFAULT 1,
  UNIQUE(folder, relative));
CREATE TABLE saves(
  id INTEGER PRIMARY KEY,
  url TEXT NOT NULL,
  page TEXT,
  file TEXT NOT NULL,
  entry TEXT,
  sha256 BLOB,
  print INTEGER,
  size INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  saved_at INTEGER NOT NULL);
CREATE INDEX saves_by_url ON saves(url);
)sql",
    // 2: fingerprints of web addresses, so a repeated check fetches nothing twice.
    R"sql(
CREATE TABLE address_prints(
  url TEXT PRIMARY KEY,
  print INTEGER NOT NULL) WITHOUT ROWID;
)sql",
};

// Fingerprints are unsigned bits; SQLite integers are signed. Same 64 bits either way.
std::int64_t to_column(std::uint64_t bits) { return static_cast<std::int64_t>(bits); }
// Casting back restores the same bits, so a print above the signed range survives the round trip
// unchanged.
std::uint64_t from_column(std::int64_t value) { return static_cast<std::uint64_t>(value); }

std::optional<std::int64_t> optional_column(const std::optional<std::uint32_t>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}
std::optional<std::int64_t> optional_column(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return to_column(*value);
}
// A stored value that is null, negative or above the 32-bit range reads as unknown rather than
// being wrapped into a size.
std::optional<std::uint32_t> dimension(const sql::Statement& row, int column) {
  const auto value = row.optional_integer(column);
  if (!value || *value < 0 || *value > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Made empty with owner-only permissions before SQLite writes a byte, so the pictures'
// names are never readable by others; SQLite gives its -wal and -shm files the same mode.
void create_private(const fs::path& file) {
  std::error_code ec;
  // An existing file keeps whatever permissions it has; only a file created here is restricted.
  if (fs::exists(file, ec)) return;
  { std::ofstream touch(file, std::ios::app); }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
}

void configure(const sql::Db& db) {
  // A locked database is retried for up to kBusyTimeoutMs before a call fails with a busy error.
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
  // Reading the journal mode is the first read of the file: a file that is not a
  // database fails here.
  auto mode = db.prepare("PRAGMA journal_mode=WAL");
  mode.step();
  mode.run();
  // Foreign keys are off per connection by default in SQLite, so the cascade from folders to files
  // takes effect only after this.
  db.exec("PRAGMA foreign_keys=ON");
  // WAL with NORMAL loses at most the last commits on a power cut, never consistency.
  db.exec("PRAGMA synchronous=NORMAL");
}

int user_version(const sql::Db& db) {
  auto version = db.prepare("PRAGMA user_version");
  // A fresh file reads as version 0, so every migration runs on it.
  const int value = version.step() ? static_cast<int>(version.integer(0)) : 0;
  version.run();
  return value;
}

Result<void> migrate(const sql::Db& db) {
  const int from = user_version(db);
  // A number above the migration count means a newer program wrote the file. newer_schema searches
  // for this wording, so Store::open keeps such a file instead of replacing it.
  if (from > static_cast<int>(kMigrations.size()))
    return fail("the picture library was written by a newer version of Glimmerdock (schema " +
                std::to_string(from) + ")");
  // Example: a file at version 1 with two entries runs only entry 1, which adds address_prints,
  // and ends at version 2.
  for (int version = from; version < static_cast<int>(kMigrations.size()); ++version) {
    // One transaction per step, so a failure leaves the file at the last whole version.
    sql::Transaction transaction(db);
    // Another instance may have migrated while this one waited for the write lock.
    if (user_version(db) != version) continue;
    // Reached only while the version is still the expected one; a skipped step gives back its
    // write lock through the transaction's rollback.
    db.exec(kMigrations[static_cast<std::size_t>(version)]);
    // The version is written in the same transaction as the schema change, so the two always move
    // together.
    db.exec("PRAGMA user_version=" + std::to_string(version + 1));
    transaction.commit();
  }
  return {};
}

Result<sql::Db> open_database(const fs::path& file) {
  create_private(file);
  auto db = sql::Db::open(file);
  if (!db) return fail(db.error());
  try {
    configure(*db);
    // Finds a damaged page in the schema or anywhere else before the library relies on it.
    auto check = db->prepare("PRAGMA quick_check");
    // A check that returns no row counts as damage, as does any answer other than "ok".
    const std::string verdict = check.step() ? check.text(0) : std::string("no answer");
    check.run();
    if (verdict != "ok") return fail("damaged database: " + verdict);
    // Migration failures come either as a failure text or as a thrown SqlError, and both leave
    // this function as a failure text.
    if (auto migrated = migrate(*db); !migrated) return fail(migrated.error());
  } catch (const sql::SqlError& error) {
    return fail(error.message);
  }
  return db;
}

// Recognises migrate's refusal by its wording, so that text and this search must change together.
bool newer_schema(const std::string& error) { return error.find("newer version") != std::string::npos; }

}  // namespace

// The newest schema number is the migration count, since entry n takes the file to version n.
int Store::schema_version() { return static_cast<int>(kMigrations.size()); }

Result<fs::path> Store::set_aside(const fs::path& directory) {
  const fs::path file = directory / kFileName;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  fs::path aside = file;
  // Suffixed with the current time in seconds, so copies set aside in different seconds sit side
  // by side.
  aside += ".broken-" + std::to_string(now);
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) return fail("Cannot move the damaged picture library aside: " + ec.message());
  // The log and shared-memory files move with the database, keeping the copy set aside whole and
  // leaving no log beside the fresh file.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = file;
    companion += suffix;
    fs::path companion_aside = aside;
    companion_aside += suffix;
    // ec is reused, so a failure here neither stops the loop nor reaches the result.
    fs::rename(companion, companion_aside, ec);  // absent when the database was closed cleanly
  }
  return aside;
}

Result<Store> Store::open(const fs::path& directory, std::optional<fs::path>* moved_aside) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  const fs::path file = directory / kFileName;
  auto db = open_database(file);
  if (db) return Store(std::move(db).value());
  // A newer version's database is whole; replacing it would lose what that version keeps.
  if (newer_schema(db.error())) return fail(db.error());
  // Any failure other than a newer schema, such as a failed quick_check, a file that is not a
  // database or a failed open, moves the file aside and starts over once.
  auto aside = set_aside(directory);
  if (!aside) return fail(aside.error());
  if (moved_aside) *moved_aside = *aside;
  // The second attempt is not retried; its failure is final.
  auto fresh = open_database(file);
  if (!fresh) return fail("Cannot create the picture library: " + fresh.error());
  return Store(std::move(fresh).value());
}

std::vector<Folder> Store::folders() const {
  // The count takes only files still present, so files a scan marked gone do not add to a folder's
  // count.
  auto rows = db_.prepare(
      "SELECT folders.id, path, last_scan, "
      "(SELECT count(*) FROM files WHERE files.folder = folders.id AND present) "
      "FROM folders ORDER BY path");
  std::vector<Folder> list;
  // Values go in as id, path, count and last_scan, so the count in column 3 comes before the
  // optional last_scan in column 2.
  while (rows.step())
    list.push_back(Folder{rows.integer(0), rows.text(1), static_cast<std::uint32_t>(rows.integer(3)),
                          rows.optional_integer(2)});
  return list;
}

std::optional<Folder> Store::folder(const std::string& path) const {
  for (auto& folder : folders())
    if (folder.path == path) return folder;
  return std::nullopt;
}

void Store::add_folder(const std::string& path, std::int64_t now) {
  sql::Transaction transaction(db_);
  // OR IGNORE makes adding a path already listed do nothing, keeping its first added_at.
  db_.prepare("INSERT OR IGNORE INTO folders(path, added_at) VALUES(?, ?)").bind(1, path).bind(2, now).run();
  transaction.commit();
}

void Store::remove_folder(std::int64_t id) {
  sql::Transaction transaction(db_);
  // Files are deleted explicitly as well as by the cascade, so the result does not depend on the
  // foreign_keys setting.
  db_.prepare("DELETE FROM files WHERE folder = ?").bind(1, id).run();
  db_.prepare("DELETE FROM folders WHERE id = ?").bind(1, id).run();
  transaction.commit();
}

void Store::forget() {
  {
    sql::Transaction transaction(db_);
    // Only rows are deleted: the tables and the schema version stay, so the library reopens
    // without migrating.
    for (const char* table : {"files", "folders", "saves", "address_prints"})
      db_.exec(std::string("DELETE FROM ") + table);
    transaction.commit();
  }
  // The deleted names must not linger in free pages of the file.
  db_.exec("VACUUM");
}

// Keyed by relative path, so a scan looks up each found file at once; rows marked absent are
// included so that a returning file can be revived.
std::unordered_map<std::string, KnownFile> Store::known_files(std::int64_t folder) const {
  auto rows = db_.prepare("SELECT id, relative, size, mtime, present FROM files WHERE folder = ?");
  rows.bind(1, folder);
  std::unordered_map<std::string, KnownFile> known;
  while (rows.step())
    known.emplace(rows.text(1), KnownFile{rows.integer(0), static_cast<std::uint64_t>(rows.integer(2)),
                                          rows.integer(3), rows.integer(4) != 0});
  return known;
}

void Store::write_files(std::int64_t folder, const std::vector<ScannedFile>& files,
                        const std::vector<std::int64_t>& returned) {
  sql::Transaction transaction(db_);
  // A file already known under the same folder and relative path is updated in place, keeping its
  // id, and is marked present again.
  auto upsert = db_.prepare(
      "INSERT INTO files(folder, relative, size, mtime, sha256, print, width, height, format, present) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, 1) "
      "ON CONFLICT(folder, relative) DO UPDATE SET size = excluded.size, mtime = excluded.mtime, "
      "sha256 = excluded.sha256, print = excluded.print, width = excluded.width, height = excluded.height, "
      "format = excluded.format, present = 1");
  for (const auto& file : files) {
    upsert.bind(1, folder)
        .bind(2, file.relative)
        .bind(3, static_cast<std::int64_t>(file.size))
        .bind(4, file.mtime)
        .bind_blob(5, file.facts.sha256)
        .bind(6, optional_column(file.facts.print))
        .bind(7, optional_column(file.facts.width))
        .bind(8, optional_column(file.facts.height));
    // An unknown format is stored as NULL rather than as an empty text.
    if (file.facts.format.empty())
      upsert.bind_null(9);
    else
      upsert.bind(9, file.facts.format);
    upsert.run();
  }
  auto present = db_.prepare("UPDATE files SET present = 1 WHERE id = ?");
  // The returned ids only get present set back to 1; their other columns stay as they were.
  for (const auto id : returned) present.bind(1, id).run();
  transaction.commit();
}

void Store::finish_scan(std::int64_t folder, const std::vector<std::int64_t>& vanished, std::int64_t now) {
  sql::Transaction transaction(db_);
  // Vanished files are marked, not deleted, so their rows and facts stay for a scan that finds
  // them again.
  auto removed = db_.prepare("UPDATE files SET present = 0 WHERE id = ?");
  for (const auto id : vanished) removed.bind(1, id).run();
  // last_scan is written in the same transaction, so it moves only when the marks are stored.
  db_.prepare("UPDATE folders SET last_scan = ? WHERE id = ?").bind(1, now).bind(2, folder).run();
  transaction.commit();
}

void Store::record_saves(const std::vector<Save>& saves) {
  // An empty batch returns before taking the write lock.
  if (saves.empty()) return;
  sql::Transaction transaction(db_);
  auto insert = db_.prepare(
      "INSERT INTO saves(url, page, file, entry, sha256, print, size, width, height, saved_at) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& save : saves) {
    insert.bind(1, save.url);
    // An empty page or entry is stored as NULL; saves_of and pictures read a NULL entry back as an
    // empty text.
    if (save.page.empty())
      insert.bind_null(2);
    else
      insert.bind(2, save.page);
    insert.bind(3, save.file);
    if (save.entry.empty())
      insert.bind_null(4);
    else
      insert.bind(4, save.entry);
    insert.bind_blob(5, save.facts.sha256)
        .bind(6, optional_column(save.facts.print))
        .bind(7, static_cast<std::int64_t>(save.size))
        .bind(8, optional_column(save.facts.width))
        .bind(9, optional_column(save.facts.height))
        .bind(10, save.saved_at)
        .run();
  }
  transaction.commit();
}

std::vector<std::vector<Picture>> Store::saves_of(const std::vector<std::string>& urls) const {
  // One statement for the whole list: SQLite walks the index once per address itself, which
  // costs a fraction of a bind, step and reset per address.
  auto rows = db_.prepare(
      "SELECT url, print, file, coalesce(entry, ''), size, width, height FROM saves "
      "WHERE url IN (SELECT value FROM json_each(?)) ORDER BY saved_at DESC, id DESC");
  // The addresses go in as one JSON array text that json_each expands into the IN list; bytes that
  // are not valid UTF-8 are replaced in that text instead of making dump throw.
  rows.bind(1, nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::unordered_map<std::string, std::vector<Picture>> found;
  // Rows come newest first, by saved_at and then id, so each address's list keeps that order.
  while (rows.step())
    found[rows.text(0)].push_back(Picture{from_column(rows.integer(1)), rows.text(2), rows.text(3),
                                          static_cast<std::uint64_t>(rows.integer(4)), dimension(rows, 5),
                                          dimension(rows, 6)});
  // An address with no saves gets an empty list, and a repeated address gets its own copy of the
  // same list.
  std::vector<std::vector<Picture>> lists(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i)
    if (const auto it = found.find(urls[i]); it != found.end()) lists[i] = it->second;
  return lists;
}

std::vector<PictureRef> Store::prints() const {
  // The third column marks the source, 0 for a present library file and 1 for a save; files marked
  // gone and rows without a print are left out.
  auto rows = db_.prepare(
      "SELECT print, id, 0 FROM files WHERE present AND print IS NOT NULL "
      "UNION ALL SELECT print, id, 1 FROM saves WHERE print IS NOT NULL");
  std::vector<PictureRef> list;
  while (rows.step())
    list.push_back(PictureRef{from_column(rows.integer(0)), rows.integer(1), rows.integer(2) != 0});
  return list;
}

std::vector<Picture> Store::pictures(const std::vector<PictureRef>& refs) const {
  auto save =
      db_.prepare("SELECT print, file, coalesce(entry, ''), size, width, height FROM saves WHERE id = ?");
  auto file = db_.prepare(
      "SELECT files.print, folders.path || '/' || files.relative, '', files.size, files.width, files.height "
      "FROM files JOIN folders ON folders.id = files.folder WHERE files.id = ?");
  std::vector<Picture> list(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    // Both statements are prepared once and picked per reference, each bound again for every id.
    auto& row = refs[i].saved ? save : file;
    row.bind(1, refs[i].id);
    // An id with no row, such as a folder's file removed since prints() was read, leaves a default
    // Picture in its place.
    if (row.step())
      list[i] = Picture{from_column(row.integer(0)),
                        row.text(1),
                        row.text(2),
                        static_cast<std::uint64_t>(row.integer(3)),
                        dimension(row, 4),
                        dimension(row, 5)};
    // Finishing the statement here leaves it reset before the next bind.
    row.run();
  }
  return list;
}

std::vector<std::optional<std::uint64_t>> Store::address_prints(const std::vector<std::string>& urls) const {
  auto rows =
      db_.prepare("SELECT url, print FROM address_prints WHERE url IN (SELECT value FROM json_each(?))");
  // Bound the same way as in saves_of, as one JSON array text.
  rows.bind(1, nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::unordered_map<std::string, std::uint64_t> found;
  while (rows.step()) found.emplace(rows.text(0), from_column(rows.integer(1)));
  std::vector<std::optional<std::uint64_t>> prints(urls.size());
  // Positions follow the input, so the i-th print belongs to urls[i], and unknown addresses stay
  // empty.
  for (std::size_t i = 0; i < urls.size(); ++i)
    if (const auto it = found.find(urls[i]); it != found.end()) prints[i] = it->second;
  return prints;
}

std::int64_t Store::data_version() const {
  // data_version changes when another connection commits to the file, but not for this
  // connection's own writes.
  auto row = db_.prepare("PRAGMA data_version");
  const std::int64_t version = row.step() ? row.integer(0) : 0;
  row.run();
  return version;
}

void Store::record_address_prints(const std::vector<std::pair<std::string, std::uint64_t>>& prints) {
  if (prints.empty()) return;
  sql::Transaction transaction(db_);
  // OR REPLACE lets a newer print for an address overwrite the one kept before.
  auto insert = db_.prepare("INSERT OR REPLACE INTO address_prints(url, print) VALUES(?, ?)");
  for (const auto& [url, print] : prints) insert.bind(1, url).bind(2, to_column(print)).run();
  transaction.commit();
}

}  // namespace gd::library
