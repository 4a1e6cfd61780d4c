#pragma once

#include <sqlite3.h>

#include <string>

#include "src/support/result.h"

namespace kestrelon::dbd {

// How long a statement waits for a lock held by another connection before
// it fails with SQLITE_BUSY.
inline constexpr int kBusyTimeoutMs = 5000;

// "<code> - <message>" for the last failure on the connection, the code
// being SQLite's extended result code ("2067 - UNIQUE constraint failed: group.name").
std::string SqliteErrorText(sqlite3* db);

// One SQLite connection to the daemon's database. Owns its handle and is
// used by one thread at a time; movable, not copyable.
class SqliteConnection {
 public:
  // Opens path (created when missing; ":memory:" gives a private in-memory
  // database) with foreign keys enforced, the busy timeout set, the
  // defensive mode on and no database attachable (so ATTACH and VACUUM fail). Errors read "cannot open database <path>: <code> - <message>".
  static support::Result<SqliteConnection> Open(const std::string& path);

  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  sqlite3* handle() const { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Switches the database to the WAL journal and creates whatever is missing
// of the tables agent, `group` and belongs and their indexes. Existing
// tables are left as they are.
support::Status PrepareSchema(SqliteConnection& connection);

// Runs a script of one or more statements in one transaction: either every
// statement takes effect or none does. The error holds SQLite's code and
// message ("1 - no such table: agents").
support::Status RunScript(SqliteConnection& connection, const std::string& script);

}  // namespace kestrelon::dbd
