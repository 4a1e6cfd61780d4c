// kestrelon-dbd's request handler on a fresh in-memory database with the
// daemon's schema and a few rows. Every request gets one reply frame whose
// header states the body's length; the body is "ok", "ok " followed by a
// JSON array (valid JSON, checked with a second reader), or
// "err <code> - <message>". An input whose first byte is odd is sent after
// the "global sql " prefix, so that most inputs reach SQLite.
//
// Limits of this harness, not of the daemon: statements are interrupted
// after a number of virtual-machine steps, values are capped at 1 MiB and
// replies at 4 MiB, so that a statement that runs forever or builds a huge
// value ends the run instead of stalling the fuzzer.
#include <simdjson.h>
#include <sqlite3.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/request_handler.h"
#include "daemon/sqlite_store.h"
#include "fuzz/fuzz_check.h"
#include "src/agent/frame.h"

namespace {

namespace dbd = kestrelon::dbd;

constexpr size_t kMaxReply = 4 << 20;
constexpr int kMaxValue = 1 << 20;
constexpr int kStepsBetweenChecks = 1000;
constexpr int kMaxChecks = 200;

constexpr const char* kFleet = R"sql(
INSERT INTO `group` (id, name) VALUES (1, 'default'), (2, 'web');
INSERT INTO agent (id, name, register_ip, internal_key, node_name, date_add, `group`, sync_status,
                   connection_status, disconnection_time) VALUES
  (0, 'server', '127.0.0.1', '', 'node01', 100, 'default', 'synced', 'active', 0),
  (1, 'web-01', '10.0.0.1', 'k1', 'node01', 200, 'web', 'synced', 'active', 0),
  (2, 'lonely', '10.0.0.2', 'k2', 'node01', 300, NULL, 'not synced', 'pending', 0);
INSERT INTO belongs (id_agent, id_group) VALUES (0, 1), (1, 2);
)sql";

int StopLongStatements(void* checks) {
  return ++*static_cast<int*>(checks) > kMaxChecks ? 1 : 0;
}

bool IsErrorBody(std::string_view body) {
  if (body.substr(0, 4) != "err ") return false;
  body.remove_prefix(4);
  size_t digits = 0;
  while (digits < body.size() && std::isdigit(static_cast<unsigned char>(body[digits]))) ++digits;
  return digits > 0 && body.substr(digits, 3) == " - ";
}

void CheckRowsJson(std::string_view json) {
  static simdjson::dom::parser parser;
  simdjson::dom::array rows;
  FUZZ_CHECK(parser.parse(simdjson::padded_string(json)).get(rows) == simdjson::SUCCESS);
  for (simdjson::dom::element row : rows) FUZZ_CHECK(row.is_object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string request;
  if (data[0] & 1) request = std::string(dbd::kSqlRequestPrefix);
  request.append(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto connection = dbd::SqliteConnection::Open(":memory:");
  FUZZ_CHECK(connection.ok());
  FUZZ_CHECK(dbd::PrepareSchema(connection.value()).ok());
  FUZZ_CHECK(dbd::RunScript(connection.value(), kFleet).ok());
  sqlite3* db = connection.value().handle();
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValue);
  int checks = 0;
  sqlite3_progress_handler(db, kStepsBetweenChecks, StopLongStatements, &checks);

  dbd::RequestHandler handler(db, kMaxReply);
  std::string frame;
  handler.AnswerFrame(request, frame);
  FUZZ_CHECK(frame.size() >= kestrelon::agent::kFrameHeaderSize);
  std::string_view body = std::string_view(frame).substr(kestrelon::agent::kFrameHeaderSize);
  FUZZ_CHECK(kestrelon::agent::DecodeFrameHeader(frame.data()) == body.size());
  FUZZ_CHECK(body.size() <= kMaxReply + 64);
  if (body == "ok") return 0;
  if (body.substr(0, 3) == "ok ") {
    CheckRowsJson(body.substr(3));
    return 0;
  }
  FUZZ_CHECK(IsErrorBody(body));
  return 0;
}
