/*
 * Thin owners over the SQLite C interface. Db owns a connection, Statement owns one prepared
 * statement and tracks whether it stands on a row, and Transaction wraps BEGIN IMMEDIATE and
 * COMMIT. Each failing call throws an SqlError carrying SQLite's message, which the store's
 * callers turn into failure texts.
 */
#include "library/sqlite.h"

namespace gd::library::sql {
namespace {

[[noreturn]] void throw_error(sqlite3* db, int code) {
  // Without a connection there is no per-connection message, so the generic text for the code is
  // used instead.
  throw SqlError{code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

}  // namespace

Statement& Statement::bind(int index, std::int64_t value) {
  rewind();
  if (const int rc = sqlite3_bind_int64(statement_.get(), index, value); rc != SQLITE_OK)
    throw_error(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  rewind();
  // SQLITE_TRANSIENT has SQLite take its own copy before returning, so the bytes behind the view
  // may go as soon as the call does.
  if (const int rc = sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
      rc != SQLITE_OK)
    throw_error(db_, rc);
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  rewind();
  if (const int rc =
          sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      rc != SQLITE_OK)
    throw_error(db_, rc);
  return *this;
}

Statement& Statement::bind_null(int index) {
  rewind();
  if (const int rc = sqlite3_bind_null(statement_.get(), index); rc != SQLITE_OK) throw_error(db_, rc);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

void Statement::rewind() {
  // A statement that ended in done or an error was already reset by step(), so only one left
  // standing on a row needs resetting here.
  if (active_) sqlite3_reset(statement_.get());
  active_ = false;
}

bool Statement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) {
    active_ = true;
    return true;
  }
  // Resetting on done and on failure leaves the statement ready to bind and run again with no
  // further call.
  sqlite3_reset(statement_.get());
  active_ = false;
  if (rc == SQLITE_DONE) return false;
  throw_error(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::optional<std::int64_t> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(statement_.get(), column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

std::string Statement::blob(int column) const {
  const void* data = sqlite3_column_blob(statement_.get(), column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

Result<Db> Db::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before the check, because SQLite can hand back a handle even when opening fails, and
  // the closer frees it either way.
  Db db(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  // Extended codes let SqlError::code tell apart finer kinds of busy or I/O failure.
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

Statement Db::prepare(std::string_view sql) const {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw_error(db_.get(), rc);
  }
  return Statement(db_.get(), statement);
}

void Db::exec(std::string_view sql) const {
  // Copied because sqlite3_exec takes a NUL-terminated string; unlike prepare, it runs every
  // statement in the text, which the multi-statement migration text needs.
  const std::string text(sql);
  if (const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK)
    throw_error(db_.get(), rc);
}

Transaction::Transaction(const Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // The ROLLBACK result is ignored, since a destructor must not throw and this can run while an
  // exception is already unwinding.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  // open_ is cleared only after COMMIT succeeds, so a failed commit is still rolled back by the
  // destructor.
  db_.exec("COMMIT");
  open_ = false;
}

}  // namespace gd::library::sql
