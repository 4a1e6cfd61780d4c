#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrelon::dbd {

// The only request the daemon serves: this prefix, then one SQL statement.
inline constexpr std::string_view kSqlRequestPrefix = "global sql ";

// Codes of the daemon's own error replies, borrowed from SQLite's primary
// result codes: a refused request, and a request or reply beyond its bound.
inline constexpr int kRefusedCode = SQLITE_ERROR;  // 1
inline constexpr int kTooBigCode = SQLITE_TOOBIG;  // 18

// The largest reply body a frame can announce.
inline constexpr size_t kMaxReplyBody = UINT32_MAX;

// Turns one request text into one reply on one SQLite connection:
//   "ok"             a statement without result columns ran;
//   "ok [...]"       the rows of a statement with result columns (json_rows.h),
//                    "ok []" when it yields no row;
//   "err <code> - <message>"  SQLite refused or failed the statement, or the
//                    request is not "global sql " with exactly one statement.
// Each statement takes effect before its reply is made. Not thread-safe:
// one handler per client connection. Does not own the SQLite handle.
class RequestHandler {
 public:
  explicit RequestHandler(sqlite3* db, size_t max_reply_body = kMaxReplyBody)
      : db_(db), max_reply_body_(max_reply_body) {}

  // Replaces the content of frame with the whole reply frame: the 4-byte
  // little-endian body length, then the body. Reusing one frame string
  // across requests reuses its memory.
  void AnswerFrame(std::string_view request, std::string& frame);

  // The reply body alone.
  std::string Answer(std::string_view request);

 private:
  // Appends the body for one statement to frame.
  void Execute(std::string_view sql, std::string& frame);

  sqlite3* db_;
  size_t max_reply_body_;
};

// Appends "err <code> - <message>" to out.
void AppendErrorReply(std::string& out, int code, std::string_view message);

}  // namespace kestrelon::dbd
