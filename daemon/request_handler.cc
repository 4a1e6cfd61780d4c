/*
 * Turns one request text into one reply frame. AnswerFrame reserves the header bytes, Execute
 * appends the body, and the header is then filled with the body length. Execute prepares exactly
 * one statement and refuses any further statement after it. A statement without result columns is
 * stepped to completion. For any other statement the rows are streamed as JSON straight into the
 * frame, and that text is cut back to where the body began when stepping fails or the reply grows
 * past its bound.
 */
#include "daemon/request_handler.h"

#include <climits>

#include "daemon/json_rows.h"
#include "daemon/sqlite_store.h"
#include "src/agent/frame.h"
#include "src/support/format.h"

namespace kestrelon::dbd {

using agent::kFrameHeaderSize;

namespace {

// Finalizes the statement on every return from Execute, including the early returns where prepare
// failed and the pointer is still null.
class StatementGuard {
 public:
  explicit StatementGuard(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementGuard() { sqlite3_finalize(statement_); }
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// True when the text holds nothing but blanks, comments and empty
// statements (";"), so that a request carries exactly one statement.
bool HoldsNoStatement(sqlite3* db, const char* text, const char* end) {
  while (text < end) {
    sqlite3_stmt* next = nullptr;
    const char* after = nullptr;
    // A stretch such as "; -- note" prepares with SQLITE_OK and a null statement, and after moves
    // past it; a real statement yields a non-null statement and ends the scan.
    int rc = sqlite3_prepare_v2(db, text, static_cast<int>(end - text), &next, &after);
    sqlite3_finalize(next);
    // A NUL byte stops the parser without moving on; that is no statement either.
    if (rc != SQLITE_OK || next != nullptr || after <= text) return false;
    text = after;
  }
  return true;
}

// Returns SQLITE_DONE when the statement ran through, otherwise the code of the failing step.
int StepToEnd(sqlite3_stmt* statement) {
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  return rc;
}

void AppendSqliteError(std::string& out, sqlite3* db) {
  out += "err ";
  out += SqliteErrorText(db);
}

}  // namespace

void AppendErrorReply(std::string& out, int code, std::string_view message) {
  out += support::Format("err %d - %s", code, message);
}

void RequestHandler::AnswerFrame(std::string_view request, std::string& frame) {
  // Zero bytes hold the place of the header until the body length is known.
  frame.assign(kFrameHeaderSize, '\0');
  if (request.starts_with(kSqlRequestPrefix)) {
    Execute(request.substr(kSqlRequestPrefix.size()), frame);
  } else {
    AppendErrorReply(frame, kRefusedCode, "unknown request: only \"global sql <statement>\" is served");
  }
  agent::EncodeFrameHeader(static_cast<uint32_t>(frame.size() - kFrameHeaderSize), frame.data());
}

std::string RequestHandler::Answer(std::string_view request) {
  std::string frame;
  AnswerFrame(request, frame);
  return frame.substr(kFrameHeaderSize);
}

void RequestHandler::Execute(std::string_view sql, std::string& frame) {
  // SQLite takes the statement length as an int.
  if (sql.size() > INT_MAX) return AppendErrorReply(frame, kTooBigCode, "statement too large");
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  StatementGuard guard(statement);
  if (rc != SQLITE_OK) return AppendSqliteError(frame, db_);
  if (statement == nullptr) return AppendErrorReply(frame, kRefusedCode, "empty statement");
  // tail points just past the first statement: for "SELECT 1; SELECT 2" the rest holds a statement
  // and is refused, while for "SELECT 1; -- end" it holds none and passes.
  if (!HoldsNoStatement(db_, tail, sql.data() + sql.size())) {
    return AppendErrorReply(frame, kRefusedCode, "more than one statement in one request");
  }

  if (sqlite3_column_count(statement) == 0) {
    if (StepToEnd(statement) != SQLITE_DONE) return AppendSqliteError(frame, db_);
    frame += "ok";
    return;
  }

  const size_t start = frame.size();
  frame += "ok ";
  // The limit is an absolute size of frame, so the body, including "ok ", may take max_reply_body_
  // bytes.
  rc = AppendRowsAsJson(statement, frame, start + max_reply_body_);
  // The size is checked again because the last append before SQLITE_DONE may cross the bound; with
  // a bound of 10, "ok [{"a":1}]" is 12 bytes and becomes error 18.
  if (rc == SQLITE_DONE && frame.size() - start <= max_reply_body_) return;
  // Drops the partial JSON so the error reply stands alone after the header.
  frame.resize(start);
  if (rc == SQLITE_DONE || rc == SQLITE_TOOBIG) {
    AppendErrorReply(frame, kTooBigCode, support::Format("reply larger than %d bytes", static_cast<int64_t>(max_reply_body_)));
  } else {
    AppendSqliteError(frame, db_);
  }
}

}  // namespace kestrelon::dbd
