#include "daemon/sqlite_store.h"

#include <utility>

#include "src/support/format.h"

namespace kestrelon::dbd {

using support::Error;
using support::Format;
using support::Result;
using support::Status;

namespace {

// The tables the tool reads and changes. Ids are declared INTEGER so that a
// quoted '001' compared with them, or stored in them, counts as 1.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS agent (
  id INTEGER PRIMARY KEY,
  name TEXT,
  register_ip TEXT,
  internal_key TEXT,
  node_name TEXT,
  date_add INTEGER,
  `group` TEXT,
  sync_status TEXT,
  connection_status TEXT,
  disconnection_time INTEGER
);
CREATE TABLE IF NOT EXISTS `group` (
  id INTEGER PRIMARY KEY,
  name TEXT UNIQUE
);
CREATE TABLE IF NOT EXISTS belongs (
  id_agent INTEGER NOT NULL REFERENCES agent(id) ON DELETE CASCADE,
  id_group INTEGER NOT NULL REFERENCES `group`(id) ON DELETE CASCADE,
  PRIMARY KEY (id_agent, id_group)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS belongs_id_group ON belongs(id_group);
)sql";

Status Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return Status::Ok();
  std::string text = Format("%d - %s", sqlite3_extended_errcode(db), message != nullptr ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return Error(std::move(text));
}

}  // namespace

std::string SqliteErrorText(sqlite3* db) {
  return Format("%d - %s", sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

Result<SqliteConnection> SqliteConnection::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  SqliteConnection connection(db);  // closes the handle on every path below
  if (rc != SQLITE_OK) {
    std::string reason = db != nullptr ? SqliteErrorText(db) : Format("%d - %s", rc, sqlite3_errstr(rc));
    return Error(Format("cannot open database %s: %s", path, reason));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // No ATTACH and no VACUUM (INTO): a client cannot make the daemon open or
  // write any file but its database.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  Status pragmas = Exec(db, "PRAGMA foreign_keys = ON");
  if (!pragmas.ok()) return Error(Format("cannot open database %s: %s", path, pragmas.error().text()));
  return connection;
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

Status PrepareSchema(SqliteConnection& connection) {
  // An in-memory database answers "memory" and keeps it; that is fine.
  Status wal = Exec(connection.handle(), "PRAGMA journal_mode = WAL");
  if (!wal.ok()) return wal;
  return Exec(connection.handle(), kSchema);
}

Status RunScript(SqliteConnection& connection, const std::string& script) {
  sqlite3* db = connection.handle();
  Status begin = Exec(db, "BEGIN IMMEDIATE");
  if (!begin.ok()) return begin;
  Status body = Exec(db, script.c_str());
  if (body.ok()) body = Exec(db, "COMMIT");
  if (!body.ok() && !sqlite3_get_autocommit(db)) static_cast<void>(Exec(db, "ROLLBACK"));
  return body;
}

}  // namespace kestrelon::dbd
