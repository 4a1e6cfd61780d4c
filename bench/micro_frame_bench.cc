// Frames on the database socket: encoding a request, the header codec, and
// the daemon's whole answer for a point lookup on an in-memory table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "daemon/request_handler.h"
#include "src/agent/frame.h"

namespace kestrelon::bench {
namespace {

void BM_EncodeFrame(benchmark::State& state) {
  // Payloads of 200 bytes and of 1 MiB, all one byte value. Only the payload counts as processed
  // bytes.
  const std::string payload(static_cast<size_t>(state.range(0)), 's');
  for (auto _ : state) benchmark::DoNotOptimize(agent::EncodeFrame(payload));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_EncodeFrame)->Arg(200)->Arg(1 << 20);

void BM_FrameHeaderRoundTrip(benchmark::State& state) {
  char header[agent::kFrameHeaderSize];
  uint32_t length = 1;
  for (auto _ : state) {
    agent::EncodeFrameHeader(length, header);
    // Feeding the decoded length back, plus one, makes each encode depend on the previous decode,
    // so the round trip cannot be hoisted out of the loop.
    length = agent::DecodeFrameHeader(header) + 1;
    benchmark::DoNotOptimize(length);
  }
}
BENCHMARK(BM_FrameHeaderRoundTrip);

void BM_AnswerPointLookup(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // Ten thousand rows with IDs 1 to 10000, so the lookup of 5001 finds exactly one row.
  sqlite3_exec(db,
               "CREATE TABLE agent (id INTEGER PRIMARY KEY, name TEXT, `group` TEXT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
               "INSERT INTO agent SELECT i, 'agent-' || i, 'big' FROM n",
               nullptr, nullptr, nullptr);
  dbd::RequestHandler handler(db);
  // Reused across iterations, the way a connection reuses its reply buffer.
  std::string frame;
  for (auto _ : state) {
    handler.AnswerFrame("global sql SELECT `group` FROM agent WHERE id='5001'", frame);
    benchmark::DoNotOptimize(frame);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_AnswerPointLookup);

}  // namespace
}  // namespace kestrelon::bench
