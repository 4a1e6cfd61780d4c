// Row decoding of reply data, per row shape, in place (the reply body keeps
// padding capacity) as the client decodes it.
#include <benchmark/benchmark.h>

#include "bench/bench_data.h"
#include "src/agent/rows.h"

namespace kestrelon::bench {
namespace {

template <typename Row>
void DecodeInPlace(benchmark::State& state, std::string (*make)(size_t)) {
  std::string data = make(static_cast<size_t>(state.range(0)));
  data.reserve(data.size() + agent::kDecodePadding);
  for (auto _ : state) {
    auto rows = agent::DecodeRows<Row>(data);
    if (!rows.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DecodeAgentRows(benchmark::State& state) { DecodeInPlace<agent::agentRow>(state, AgentRowsJson); }
void BM_DecodeGroupCountRows(benchmark::State& state) { DecodeInPlace<agent::groupWithCount>(state, GroupCountRowsJson); }
void BM_DecodeAgentGroupsRows(benchmark::State& state) {
  DecodeInPlace<agent::agentGroupsRow>(state, AgentGroupsRowsJson);
}
// The copying overload, for the cost of the padded copy.
void BM_DecodeAgentRowsCopy(benchmark::State& state) {
  const std::string data = AgentRowsJson(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto rows = agent::DecodeRows<agent::agentRow>(std::string_view(data));
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_DecodeAgentRows)->Arg(1000)->Arg(100000);
BENCHMARK(BM_DecodeAgentRowsCopy)->Arg(100000);
BENCHMARK(BM_DecodeGroupCountRows)->Arg(2000);
BENCHMARK(BM_DecodeAgentGroupsRows)->Arg(100000);

}  // namespace
}  // namespace kestrelon::bench
