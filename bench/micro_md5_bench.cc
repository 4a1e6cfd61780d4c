// The MD5 block loop over an in-memory buffer, and over a file in the page
// cache through the same reads as the file listing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "src/support/md5.h"

namespace kestrelon::bench {
namespace {

void BM_Md5Bytes(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(support::Md5OfBytes(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Md5Bytes)->Arg(64 << 10)->Arg(16 << 20);

void BM_Md5File(benchmark::State& state) {
  char path[] = "/tmp/kestrelon-md5-bench-XXXXXX";
  int fd = mkstemp(path);
  const std::string data(static_cast<size_t>(state.range(0)), 'y');
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    state.SkipWithError("cannot write the test file");
    return;
  }
  close(fd);
  for (auto _ : state) benchmark::DoNotOptimize(support::Md5OfFile(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  unlink(path);
}
BENCHMARK(BM_Md5File)->Arg(64 << 20);

}  // namespace
}  // namespace kestrelon::bench
