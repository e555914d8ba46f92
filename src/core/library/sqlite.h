// Owners for SQLite's connection and statement handles, and the few calls the library
// store makes through them. Every statement is prepared with bound parameters.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace gd::library::sql {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// One prepared statement. Binding rewinds it, so it can run again with new values.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  // Parameters count from 1, as in SQLite. A text or blob must outlive the next step().
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_blob(int index, std::string_view bytes);
  Statement& bind_null(int index);
  Statement& bind(int index, const std::optional<std::int64_t>& value);

  // True while a row is ready; false once done. A failure throws SqlError, which the
  // store's entry points turn into a failure text.
  bool step();
  // Steps to the end, passing over any rows.
  void run();

  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optional_integer(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;
  bool is_null(int column) const;

 private:
  // Rewinds a statement left on a row, so binding can start over.
  void rewind();

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
  bool active_ = false;
};

// A failed SQLite call: the operation and SQLite's own message.
struct SqlError {
  int code;
  std::string message;
};

class Db {
 public:
  // Opens (creating when missing) the file read-write, refusing anything that is not
  // SQLite on first use. Failures carry SQLite's message.
  static Result<Db> open(const std::filesystem::path& file);

  Statement prepare(std::string_view sql) const;
  // For fixed schema text only: statements that take no parameters.
  void exec(std::string_view sql) const;
  sqlite3* handle() const { return db_.get(); }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, DbCloser> db_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without commit(). Taking the write lock
// at the start means a busy database waits for the busy timeout once, up front, instead of
// failing half way through.
class Transaction {
 public:
  explicit Transaction(const Db& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  const Db& db_;
  bool open_ = true;
};

}  // namespace gd::library::sql
