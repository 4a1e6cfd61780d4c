// Point lookups against kestrelon-dbd from several clients at once, or the
// same lookups on one in-process SQLite connection, for a fixed time.
//
//   kestrelon_lookup_load socket <wdb path> <clients> <seconds> <agents>
//   kestrelon_lookup_load inproc <database file> <seconds> <agents>
//
// Each lookup is the tool's agent statement for one ID (drawn in a fixed
// pseudo-random order): over the socket, one request frame and its whole
// reply; in process, prepare, step every row reading each column, finalize.
// Prints requests per second and the 50th and 99th percentile latencies.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/agent/frame.h"
#include "src/agent/unix_stream.h"
#include "src/support/format.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrelon::support::Format;

// The ID is put into the statement text rather than bound, so every lookup prepares a new
// statement in both modes.
std::string LookupStatement(int64_t id) {
  return Format(
      "SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = b.id_agent "
      "LEFT JOIN `group` g ON b.id_group = g.id WHERE a.id = '%d' GROUP BY a.id",
      id);
}

// One Tally per client. Only that client's thread writes it, and Report reads it after the join.
struct Tally {
  std::vector<double> latencies_us;
  bool failed = false;
};

// Ends the process with status 1 if any client failed; otherwise it merges and sorts all
// latencies. The rate divides by the requested duration, not the measured one.
void Report(const char* what, std::vector<Tally>& tallies, double seconds) {
  std::vector<double> all;
  for (Tally& tally : tallies) {
    if (tally.failed) {
      std::fprintf(stderr, "a client failed\n");
      std::exit(1);
    }
    all.insert(all.end(), tally.latencies_us.begin(), tally.latencies_us.end());
  }
  std::sort(all.begin(), all.end());
  // The index is p * (count - 1), truncated: with 1000 samples, p99 reads element 989. With no
  // samples it prints 0.
  auto percentile = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };
  std::printf("%s: %zu requests in %.1f s, %.0f req/s, p50 %.0f us, p99 %.0f us\n", what, all.size(), seconds,
              static_cast<double>(all.size()) / seconds, percentile(0.50), percentile(0.99));
}

void SocketClient(const std::string& path, int64_t agents, unsigned seed, Clock::time_point end, Tally& tally) {
  auto stream = kestrelon::agent::UnixStream::Connect(path);
  if (!stream.ok()) {
    tally.failed = true;
    return;
  }
  std::mt19937_64 random(seed);
  std::string body;
  while (Clock::now() < end) {
    // IDs run from 1 to agents. The seed fixes the sequence, so a run with the same arguments
    // repeats it.
    const int64_t id = static_cast<int64_t>(random() % static_cast<uint64_t>(agents)) + 1;
    // Timing starts before the frame is built, so encoding counts in the latency.
    const auto start = Clock::now();
    std::string frame = kestrelon::agent::EncodeFrame("global sql " + LookupStatement(id));
    char header[kestrelon::agent::kFrameHeaderSize];
    if (!stream.value().WriteAll(frame).ok() || !stream.value().ReadExact(header, sizeof header).ok()) {
      tally.failed = true;
      return;
    }
    // The header gives the body length. body keeps its capacity across requests.
    body.resize(kestrelon::agent::DecodeFrameHeader(header));
    // Any reply that does not start with "ok [" counts as a failure of the whole run.
    if (!stream.value().ReadExact(body.data(), body.size()).ok() || !body.starts_with("ok [")) {
      tally.failed = true;
      return;
    }
    tally.latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

int RunSocket(const std::string& path, int clients, double seconds, int64_t agents) {
  std::vector<Tally> tallies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(SocketClient, path, agents, 17u + static_cast<unsigned>(i), end, std::ref(tallies[static_cast<size_t>(i)]));
  for (std::thread& thread : threads) thread.join();
  Report(Format("kestrelon-dbd, %d clients", static_cast<int64_t>(clients)).c_str(), tallies, seconds);
  return 0;
}

int RunInProcess(const std::string& path, double seconds, int64_t agents) {
  sqlite3* db = nullptr;
  // Opened read-only, so the benchmark never changes the database file.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  std::vector<Tally> tallies(1);
  std::mt19937_64 random(17);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    const int64_t id = static_cast<int64_t>(random() % static_cast<uint64_t>(agents)) + 1;
    const auto start = Clock::now();
    const std::string sql = LookupStatement(id);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) return 1;
    const int columns = sqlite3_column_count(statement);
    size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) {
        // Fetches each column as text and sums its byte length, so each value is really read.
        sqlite3_column_text(statement, i);
        bytes += static_cast<size_t>(sqlite3_column_bytes(statement, i));
      }
    }
    sqlite3_finalize(statement);
    // Warns about an empty result for every ID except the highest.
    if (bytes == 0 && id < agents) std::fprintf(stderr, "no row for %ld\n", static_cast<long>(id));
    tallies[0].latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  sqlite3_close(db);
  Report("in-process SQLite, 1 connection", tallies, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The argument count must match exactly; atoi and atof give 0 for text they cannot parse.
  if (mode == "socket" && argc == 6) return RunSocket(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atoll(argv[5]));
  if (mode == "inproc" && argc == 5) return RunInProcess(argv[2], std::atof(argv[3]), std::atoll(argv[4]));
  std::fprintf(stderr,
               "usage: kestrelon_lookup_load socket <wdb> <clients> <seconds> <agents>\n"
               "       kestrelon_lookup_load inproc <database> <seconds> <agents>\n");
  return 2;
}
