// kestrelon-dbd under load and faults: many clients at once with replies
// checked in order and writes checked afterwards, a kill -9 in the middle
// of writes, frames that are empty, cut short, oversized or garbage,
// clients that send nothing or never read, and two tool processes changing
// assignments at the same time.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/agent/frame.h"
#include "src/agent/unix_stream.h"
#include "tests/support/agent_fleet.h"
#include "tests/support/dbd_instance.h"
#include "tests/support/group_installation.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReadTimeoutSeconds = 20;
constexpr char kNulRequest[] = "global sql SELECT 1\0; DROP TABLE agent";

// How much the daemon's memory may grow over a test. AddressSanitizer keeps
// freed memory in quarantine (256 MiB by default), which shows as growth.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kSanitizerSlackKib = 320 * 1024;
#else
constexpr int64_t kSanitizerSlackKib = 0;
#endif

std::string SocketUnder(const std::string& home) { return home + "/queue/db/wdb"; }

// A client speaking raw frames with a read time limit; a failed exchange
// reads "<...>" instead of failing the test, so that threads can report.
class Client {
 public:
  explicit Client(const std::string& home) {
    auto connected = agent::UnixStream::Connect(SocketUnder(home));
    if (!connected.ok()) return;
    stream_.emplace(std::move(connected).value());
    timeval limit{kReadTimeoutSeconds, 0};
    ::setsockopt(stream_->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  bool connected() const { return stream_.has_value(); }

  bool Send(std::string_view bytes) { return stream_ && stream_->WriteAll(bytes).ok(); }
  void Close() { stream_.reset(); }
  // Reads one reply header and nothing more.
  bool ReadHeader() {
    char header[agent::kFrameHeaderSize];
    return stream_ && stream_->ReadExact(header, sizeof header).ok();
  }

  std::string Reply() {
    if (!stream_) return "<not connected>";
    char header[agent::kFrameHeaderSize];
    support::Status read = stream_->ReadExact(header, sizeof header);
    if (!read.ok()) return read.error().text() == "EOF" ? "<EOF>" : "<" + read.error().text() + ">";
    std::string body(agent::DecodeFrameHeader(header), '\0');
    read = stream_->ReadExact(body.data(), body.size());
    return read.ok() ? body : "<" + read.error().text() + ">";
  }

  std::string Ask(std::string_view sql) {
    if (!Send(agent::EncodeFrame("global sql " + std::string(sql)))) return "<send failed>";
    return Reply();
  }

 private:
  std::optional<agent::UnixStream> stream_;
};

// Resident and peak memory of a process in KiB, from /proc.
struct Memory {
  int64_t rss_kib = -1;
  int64_t peak_kib = -1;
};
Memory MemoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> memory.rss_kib;
    if (key == "VmHWM:") status >> memory.peak_kib;
  }
  return memory;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Sixteen clients, each sending its own mix of reads and writes, many
// frames written ahead of their replies. Each reply must be the answer to
// the request in that place, and every acknowledged insert must be there.
TEST(DbdFaultsTest, SixteenClientsWithMixedReadsAndWrites) {
  constexpr int kClients = 16;
  constexpr int kRequestsPerClient = 2000;
  constexpr int kBatch = 8;  // frames written before the replies are read
  TempDir home;
  DbdInstance dbd(home.path());
  dbd.Seed({"INSERT INTO `group` (name) VALUES ('default')"});
  const Memory start = MemoryOf(dbd.pid());

  std::mutex mutex;
  std::vector<std::string> failures;
  std::set<std::string> acknowledged;
  auto run_client = [&](int client_number) {
    Client client(home.path());
    std::vector<std::string> mine;
    auto fail = [&](const std::string& what) {
      std::lock_guard<std::mutex> lock(mutex);
      if (failures.size() < 20) failures.push_back(what);
    };
    if (!client.connected()) return fail("client " + std::to_string(client_number) + " could not connect");
    for (int first = 0; first < kRequestsPerClient; first += kBatch) {
      std::string frames;
      std::vector<std::string> expected;
      for (int i = first; i < first + kBatch; ++i) {
        std::string token = "c" + std::to_string(client_number) + "-" + std::to_string(i);
        if (i % 8 == 3) {
          frames += agent::EncodeFrame("global sql INSERT INTO `group` (name) VALUES ('" + token + "')");
          expected.push_back("ok");
        } else if (i % 8 == 5) {
          frames += agent::EncodeFrame("global sql SELECT count(*) AS n FROM `group` WHERE name = 'default'");
          expected.push_back(R"(ok [{"n":1}])");
        } else {
          frames += agent::EncodeFrame("global sql SELECT '" + token + "' AS t");
          expected.push_back(R"(ok [{"t":")" + token + R"("}])");
        }
      }
      if (!client.Send(frames)) return fail("client " + std::to_string(client_number) + ": send failed");
      for (int i = 0; i < kBatch; ++i) {
        std::string reply = client.Reply();
        if (reply != expected[i]) {
          return fail("client " + std::to_string(client_number) + " request " + std::to_string(first + i) +
                      ": expected " + expected[i] + ", got " + reply);
        }
        if ((first + i) % 8 == 3) mine.push_back("c" + std::to_string(client_number) + "-" + std::to_string(first + i));
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    acknowledged.insert(mine.begin(), mine.end());
  };

  const auto began = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) threads.emplace_back(run_client, c);
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const Memory end = MemoryOf(dbd.pid());

  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(acknowledged.size(), static_cast<size_t>(kClients * kRequestsPerClient / 8));
  // Every acknowledged insert is in the table, and nothing else is.
  std::string rows = dbd.Exec("SELECT name FROM `group` WHERE name != 'default' ORDER BY name");
  std::string expected_rows = "ok [";
  for (const std::string& name : acknowledged) {
    expected_rows += (expected_rows.size() > 4 ? "," : "") + std::string(R"({"name":")") + name + "\"}";
  }
  expected_rows += "]";
  EXPECT_EQ(rows, expected_rows);
  EXPECT_EQ(dbd.Exec("PRAGMA integrity_check"), R"(ok [{"integrity_check":"ok"}])");
  // Memory: the daemon keeps no per-request state, so sixteen connections
  // with tens of thousands of requests stay within a small, fixed margin.
  EXPECT_LT(end.peak_kib - start.rss_kib, 64 * 1024 + kSanitizerSlackKib) << "start " << start.rss_kib << " KiB, peak " << end.peak_kib;
  std::printf("[ figures  ] %d clients x %d requests in %.2f s; daemon RSS %lld KiB before, %lld KiB after, peak %lld KiB\n",
              kClients, kRequestsPerClient, seconds, static_cast<long long>(start.rss_kib),
              static_cast<long long>(end.rss_kib), static_cast<long long>(end.peak_kib));
}

// A daemon killed with SIGKILL in the middle of writes loses nothing that
// it acknowledged, and its database passes the integrity check on restart.
TEST(DbdFaultsTest, KillNineDuringWritesKeepsEveryAcknowledgedWrite) {
  TempDir home;
  const std::string binary = DbdBinary();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execl(binary.c_str(), binary.c_str(), "--home", home.path().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!agent::UnixStream::Connect(SocketUnder(home.path())).ok() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  constexpr int kWriters = 4;
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  std::atomic<int> total{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Client client(home.path());
      for (int i = 0;; ++i) {
        std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        if (client.Ask("INSERT INTO `group` (name) VALUES ('" + name + "')") != "ok") return;
        std::lock_guard<std::mutex> lock(mutex);
        acknowledged.push_back(name);
        ++total;
      }
    });
  }
  // Let the writers get going, then kill the daemon without warning.
  while (total.load() < 200 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  for (std::thread& writer : writers) writer.join();
  ASSERT_GE(acknowledged.size(), 200u);

  DbdInstance restarted(home.path());
  EXPECT_EQ(restarted.Exec("PRAGMA integrity_check"), R"(ok [{"integrity_check":"ok"}])");
  std::string present = restarted.Exec("SELECT name FROM `group`");
  size_t missing = 0;
  for (const std::string& name : acknowledged) {
    if (present.find("\"" + name + "\"") == std::string::npos) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << acknowledged.size() << " acknowledged inserts";
  std::printf("[ figures  ] %zu inserts acknowledged before the kill, %zu missing after the restart\n",
              acknowledged.size(), missing);
}

// Bad frames, each on a connection of its own while another connection is
// open: the daemon answers with an error or closes that connection, and
// the other connection is still served.
TEST(DbdFaultsTest, BadFramesAffectOnlyTheirOwnConnection) {
  TempDir home;
  DbdInstance dbd(home.path());
  Client witness(home.path());
  ASSERT_EQ(witness.Ask("SELECT 1 AS v"), R"(ok [{"v":1}])");

  auto header = [](uint32_t length) {
    char bytes[agent::kFrameHeaderSize];
    agent::EncodeFrameHeader(length, bytes);
    return std::string(bytes, sizeof bytes);
  };
  std::mt19937 random(7);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  garbage[3] = static_cast<char>(garbage[3] | 0x80);  // its "length" is beyond the bound
  // A header whose length is within the bound, then garbage as the request.
  std::string small_garbage = header(600) + garbage.substr(0, 600);

  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;          // the client hangs up right after sending
    const char* first_reply;   // nullptr: no particular reply, only "no crash"
  };
  const Case cases[] = {
      {"zero-length frame", header(0), false, R"(err 1 - unknown request: only "global sql <statement>" is served)"},
      {"length far above the bound", header(0xFFFFFFF0u), false, "err 18 - request larger than 16777216 bytes"},
      {"truncated header", std::string("\x10\x00", 2), true, nullptr},
      {"truncated body", header(100) + "global sql SELECT", true, nullptr},
      {"garbage bytes", garbage, false, nullptr},
      {"garbage request", small_garbage, false, nullptr},
      {"stacked statements", agent::EncodeFrame("global sql SELECT 1; DELETE FROM `group`"), false,
       "err 1 - more than one statement in one request"},
      {"statement after a comment", agent::EncodeFrame("global sql SELECT 1 -- x\n; DROP TABLE agent"), false,
       "err 1 - more than one statement in one request"},
      {"NUL inside the statement", agent::EncodeFrame(std::string(kNulRequest, sizeof kNulRequest - 1)), false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Client bad(home.path());
      ASSERT_TRUE(bad.Send(c.bytes));
      if (!c.close_after) {
        std::string reply = bad.Reply();
        if (c.first_reply != nullptr) {
          EXPECT_EQ(reply, c.first_reply);
        }
        // Whatever came back, it was an error reply or the end of the connection.
        EXPECT_TRUE(reply.rfind("err ", 0) == 0 || reply == "<EOF>") << reply;
      }
    }
    EXPECT_TRUE(Alive(dbd.pid()));
    EXPECT_EQ(witness.Ask("SELECT 2 AS v"), R"(ok [{"v":2}])");
  }
  // Neither a statement hidden behind a comment nor one behind a NUL ran.
  EXPECT_EQ(dbd.Exec("SELECT count(*) AS n FROM agent"), R"(ok [{"n":0}])");
}

// A client that connects and sends nothing, and one that sends requests
// with large replies and never reads them: both hold only their own
// connection; the daemon serves others and its memory stays bounded.
TEST(DbdFaultsTest, SilentAndNonReadingClientsHoldOnlyTheirConnection) {
  TempDir home;
  DbdInstance dbd(home.path());
  const Memory start = MemoryOf(dbd.pid());
  Client silent(home.path());
  Client non_reader(home.path());
  // 64 requests with 1 MiB replies each: far more than the socket buffers
  // hold, so the daemon's writes to this client block.
  std::string frames;
  for (int i = 0; i < 64; ++i) frames += agent::EncodeFrame("global sql SELECT hex(zeroblob(524288)) AS big");
  // The frames themselves are small enough for the socket buffer.
  ASSERT_TRUE(non_reader.Send(frames));
  // Four bytes of the first reply show that the daemon is writing it; it
  // then blocks on the rest, which nobody reads.
  ASSERT_TRUE(non_reader.ReadHeader());

  Client other(home.path());
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(other.Ask("SELECT " + std::to_string(i) + " AS v"), R"(ok [{"v":)" + std::to_string(i) + "}]");
  }
  const Memory during = MemoryOf(dbd.pid());
  // The blocked writer holds at most its current reply, not all 64.
  EXPECT_LT(during.peak_kib - start.rss_kib, 48 * 1024 + kSanitizerSlackKib) << "start " << start.rss_kib << " KiB, peak "
                                                        << during.peak_kib;
  std::printf("[ figures  ] daemon RSS %lld KiB before, peak %lld KiB with a client not reading 64 MiB of replies\n",
              static_cast<long long>(start.rss_kib), static_cast<long long>(during.peak_kib));
  // The non-reader goes away: its connection is dropped, the daemon lives on.
  non_reader.Close();
  EXPECT_TRUE(Alive(dbd.pid()));
  EXPECT_EQ(other.Ask("SELECT 'after' AS v"), R"(ok [{"v":"after"}])");
}

// Two tool processes, each assigning and removing its own agents, at the
// same time against one daemon: no run fails, no daemon error (such as a
// busy database) shows, and every agent's group column names a group it
// belongs to, or "default".
TEST(DbdFaultsTest, ConcurrentToolRunsLeaveAConsistentDatabase) {
  GroupInstallation installation;
  std::vector<FleetAgent> agents;
  for (int id = 1; id <= 8; ++id) agents.push_back({id, "default", {"default"}});
  SeedFleet(installation.dbd(), {"default", "web", "db", "mail"}, agents);

  constexpr int kRounds = 6;
  std::mutex mutex;
  std::vector<std::string> failures;
  auto worker = [&](int first_agent) {
    for (int round = 0; round < kRounds; ++round) {
      for (int id = first_agent; id < first_agent + 4; ++id) {
        std::string agent = "00" + std::to_string(id);
        const char* group = round % 2 == 0 ? "web" : "db";
        std::vector<std::vector<std::string>> runs = {
            {"-a", "-i", agent, "-g", group, "-q", "-f"},
            {"-r", "-i", agent, "-g", group, "-q"},
            {"-a", "-i", agent, "-g", "mail", "-q"},
        };
        if (round == kRounds - 1) {
          runs.push_back(id % 2 == 1 ? std::vector<std::string>{"-a", "-i", agent, "-g", "db", "-q"}
                                     : std::vector<std::string>{"-r", "-i", agent, "-q"});
        }
        for (const auto& args : runs) {
          ProcessResult result = installation.Run(args);
          if (result.status != 0 || !result.err.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(args[0] + " " + agent + ": status " + std::to_string(result.status) + ": " + result.err);
          }
        }
      }
    }
  };
  std::thread first(worker, 1);
  std::thread second(worker, 5);
  first.join();
  second.join();

  EXPECT_TRUE(failures.empty()) << failures.size() << " failed runs, first: " << failures.front();
  EXPECT_EQ(installation.dbd().Exec(
                "SELECT a.id FROM agent a WHERE a.`group` IS NOT 'default' AND NOT EXISTS (SELECT 1 FROM belongs b "
                "JOIN `group` g ON g.id = b.id_group WHERE b.id_agent = a.id AND g.name = a.`group`)"),
            "ok []");
  // Assignment is exclusive: the last round left the odd agents in db and
  // the even ones in no group.
  for (int id = 1; id <= 8; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(MembershipsOf(installation.dbd(), id), id % 2 == 1 ? std::vector<std::string>{"db"}
                                                                  : std::vector<std::string>{});
  }
  EXPECT_EQ(installation.dbd().Exec("PRAGMA integrity_check"), R"(ok [{"integrity_check":"ok"}])");
}

}  // namespace
}  // namespace kestrelon::testing
