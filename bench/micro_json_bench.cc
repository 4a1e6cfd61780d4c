// JSON writing on both sides: the tool's indented result documents and the
// daemon's compact rows straight from SQLite statements.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/bench_data.h"
#include "daemon/json_rows.h"
#include "src/agent/records_json.h"
#include "src/support/format.h"

namespace kestrelon::bench {
namespace {

void BM_ToJsonMembers(benchmark::State& state) {
  // Built once, outside the timed loop, so only the conversion is measured.
  const agent::AgentResponse response = MemberResponse(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = agent::ToJson(response);
    // Summed in each iteration because the document size is known only after the conversion.
    bytes += json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToJsonMembers)->Arg(100000);

void BM_DaemonAppendJsonString(benchmark::State& state) {
  // Only printable ASCII, so every byte stays in the unescaped run that AppendJsonString copies
  // with one append.
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  std::string out;
  for (auto _ : state) {
    out.clear();
    dbd::AppendJsonString(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DaemonAppendJsonString)->Arg(16)->Arg(4096);

// An in-memory agent table of n rows, as the daemon's tables hold them.
sqlite3* AgentTable(size_t n) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // The trailing BEGIN opens one transaction around all the inserts, and it is committed after the
  // loop.
  sqlite3_exec(db,
               "CREATE TABLE agent (id INTEGER PRIMARY KEY, name TEXT, register_ip TEXT, internal_key TEXT, "
               "node_name TEXT, date_add INTEGER, `group` TEXT, sync_status TEXT, connection_status TEXT, "
               "disconnection_time INTEGER); BEGIN",
               nullptr, nullptr, nullptr);
  for (size_t i = 0; i < n; ++i) {
    // IDs run from 0 to n - 1; every other column holds the same value in each row.
    std::string insert = support::Format(
        "INSERT INTO agent VALUES (%d, 'agent-%07d', '10.0.0.1', '0123456789abcdef0123456789abcdef', 'node01', "
        "1765800000, 'big', 'synced', 'active', 0)",
        static_cast<int64_t>(i), static_cast<int64_t>(i));
    sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

void BM_DaemonRowsToJson(benchmark::State& state) {
  // The table is built before the timed loop, so its setup is not measured.
  sqlite3* db = AgentTable(static_cast<size_t>(state.range(0)));
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM agent", -1, &statement, nullptr);
  std::string out;
  for (auto _ : state) {
    out.clear();
    // Reset rewinds the statement, so each iteration steps through all rows again.
    sqlite3_reset(statement);
    // SIZE_MAX turns off the size limit, so a full pass ends in SQLITE_DONE.
    if (dbd::AppendRowsAsJson(statement, out, SIZE_MAX) != SQLITE_DONE) state.SkipWithError("step failed");
  }
  // Uses the size of the last document for every iteration; all passes produce the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
}
BENCHMARK(BM_DaemonRowsToJson)->Arg(100000);

// The same statement stepped with no JSON made: what SQLite alone costs.
void BM_DaemonRowsStepOnly(benchmark::State& state) {
  sqlite3* db = AgentTable(static_cast<size_t>(state.range(0)));
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM agent", -1, &statement, nullptr);
  for (auto _ : state) {
    sqlite3_reset(statement);
    int columns = sqlite3_column_count(statement);
    // Each column's text is fetched and passed to DoNotOptimize, so the values are really read
    // while no JSON is built.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
}
BENCHMARK(BM_DaemonRowsStepOnly)->Arg(100000);

}  // namespace
}  // namespace kestrelon::bench
