// kestrelon-dbd as a process: the tool's statements over the socket, the
// frame loop under bad, oversized, slow and vanishing clients, the socket's
// life cycle (stale file, second daemon, stop signals), the command line
// and the seed script.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/agent/frame.h"
#include "src/agent/statements.h"
#include "src/agent/unix_stream.h"
#include "tests/support/dbd_instance.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {
namespace {

namespace st = agent::statements;
using Clock = std::chrono::steady_clock;

// The daemon's request bound, 16 MiB = 16777216 bytes, the number its "err 18" reply quotes; a
// body of exactly this size is still served.
constexpr uint32_t kMaxRequest = 16 * 1024 * 1024;
// Applied as SO_RCVTIMEO, so a daemon that never answers turns a read into an error string after
// ten seconds instead of hanging the test.
constexpr int kReadTimeoutSeconds = 10;

std::string SocketUnder(const std::string& home) { return home + "/queue/db/wdb"; }

// A client speaking raw frames, with a read time limit so that a daemon
// that fails to answer fails the test instead of hanging it.
class RawClient {
 public:
  // A failed connect is recorded as a test failure but still yields an object with no stream: Send
  // then fails its assertion and Reply returns "<not connected>".
  explicit RawClient(const std::string& socket_path) {
    auto connected = agent::UnixStream::Connect(socket_path);
    if (!connected.ok()) {
      ADD_FAILURE() << connected.error().text();
      return;
    }
    stream_.emplace(std::move(connected).value());
    timeval limit{kReadTimeoutSeconds, 0};
    ::setsockopt(stream_->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  // ASSERT inside a void member returns only from Send, so the test goes on and the next Reply
  // shows the fault.
  void Send(std::string_view bytes) {
    ASSERT_TRUE(stream_.has_value());
    support::Status sent = stream_->WriteAll(bytes);
    ASSERT_TRUE(sent.ok()) << sent.error().text();
  }
  void SendFrame(std::string_view payload) { Send(agent::EncodeFrame(payload)); }

  // The next reply body; "<EOF>" when the daemon closed the connection.
  std::string Reply() {
    if (!stream_) return "<not connected>";
    char header[agent::kFrameHeaderSize];
    // A read error whose text is "EOF" means the daemon closed the connection; any other error,
    // such as the read time limit, comes back in angle brackets.
    support::Status read = stream_->ReadExact(header, sizeof header);
    if (!read.ok()) return read.error().text() == "EOF" ? "<EOF>" : "<" + read.error().text() + ">";
    // The header gives the body length; the body is sized to it and read in full, so a header
    // announcing 12 bytes yields a 12-byte reply string.
    std::string body(agent::DecodeFrameHeader(header), '\0');
    read = stream_->ReadExact(body.data(), body.size());
    return read.ok() ? body : "<" + read.error().text() + ">";
  }

  // Replies come back in request order, so Ask pairs request and reply only when no earlier reply
  // is still unread.
  std::string Ask(std::string_view payload) {
    SendFrame(payload);
    return Reply();
  }

  void Close() { stream_.reset(); }

 private:
  std::optional<agent::UnixStream> stream_;
};

// A kestrelon-dbd started by hand, for the tests that need its arguments,
// its standard error or its signals; stderr goes to log_path.
pid_t SpawnDbd(const std::vector<std::string>& args, const std::string& log_path) {
  const std::string binary = DbdBinary();
  pid_t pid = ::fork();
  if (pid == 0) {
    // O_TRUNC empties the log on each spawn, so a test that reuses one log path, as the
    // stop-signal loop does, reads only the latest daemon's lines.
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  // The parent returns without waiting; the caller must reap the child, as WaitForExit does.
  return pid;
}

// The child's exit status (128 + signal when killed), or -1 when it is
// still running after ten seconds (it is killed then).
int WaitForExit(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // A normal exit gives its code and a death by signal gives 128 plus the signal, e.g. SIGKILL
      // (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child has been killed and reaped just above, so none is left behind, and -1 matches no
  // expected status.
  return -1;
}

// True on the first connect that succeeds; false after ten seconds or as soon as the child has
// exited, in which case waitpid has reaped it here.
bool WaitForSocket(const std::string& path, pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (agent::UnixStream::Connect(path).ok()) return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Leaves a socket file at path that nobody listens on, as a killed daemon does.
void MakeStaleSocket(const std::string& path) {
  // bind creates the socket file and close leaves it in place with no listener, so a connect to it
  // is refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);
}

// Three groups with ids 1 to 3, and agents 0, 1 and 12 whose group column agrees with belongs: 0
// in default, 1 in db, 12 in web.
const std::vector<std::string> kFleet = {
    "INSERT INTO `group` (id, name) VALUES (1, 'default'), (2, 'web'), (3, 'db')",
    "INSERT INTO agent (id, name, register_ip, `group`, sync_status) VALUES "
    "(0, 'server', '127.0.0.1', 'default', 'synced'), (1, 'one', 'any', 'db', 'synced'), "
    "(12, 'twelve', 'any', 'web', 'not synced')",
    "INSERT INTO belongs (id_agent, id_group) VALUES (0, 1), (1, 3), (12, 2)",
};

class DbdTest : public ::testing::Test {
 protected:
  TempDir home_;
};

TEST_F(DbdTest, ServesTheToolsStatementsOnTwoConnections) {
  DbdInstance dbd(home_.path());
  dbd.Seed(kFleet);
  struct stat st {};
  ASSERT_EQ(::stat(SocketUnder(home_.path()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Masking with 0777 drops the file-type bits, leaving read and write for owner and group and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // The assignment of agent 001 to web, as the tool sends it, with a second
  // connection open that sees each change as soon as it is acknowledged.
  RawClient main(SocketUnder(home_.path()));
  RawClient second(SocketUnder(home_.path()));
  EXPECT_EQ(main.Ask(st::FirstGroupIdByName("web")), R"(ok [{"id":2}])");
  // With kFleet, web is group 2 and "001" resolves to agent id 1.
  EXPECT_EQ(main.Ask(st::AgentIdById("001")), R"(ok [{"id":1}])");
  EXPECT_EQ(main.Ask(st::DeleteAgentMemberships("001")), "ok");
  EXPECT_EQ(second.Ask(st::RemainingGroupNames("001")), "ok []");
  EXPECT_EQ(main.Ask(st::InsertMembership("001", 2)), "ok");
  EXPECT_EQ(main.Ask(st::SetAgentGroup("web", "001")), "ok");
  EXPECT_EQ(second.Ask(st::AgentGroupColumn("001")), R"(ok [{"group":"web"}])");
  // Agent 1 moved from db to web, so web now counts agents 1 and 12, default still counts agent 0
  // and db none.
  EXPECT_EQ(second.Ask(st::ListGroupsWithCounts()),
            R"(ok [{"name":"db","agent_count":0},{"name":"default","agent_count":1},{"name":"web","agent_count":2}])");
  // group.name is unique; the reply carries SQLite's extended code 2067 for a UNIQUE constraint
  // and its message as "err <code> - <text>".
  EXPECT_EQ(main.Ask(st::InsertGroup("web")), "err 2067 - UNIQUE constraint failed: group.name");
  EXPECT_EQ(main.Ask(st::DeleteGroup("web")), "ok");
  // Only the first 30 characters are compared: agent 1, left without any membership once web is
  // deleted, comes first.
  EXPECT_EQ(second.Ask(st::AgentsMatching({"a.id != '000'", "b.id_group IS NULL"})).substr(0, 30),
            R"(ok [{"id":1,"name":"one","regi)");
  // belongs held (0,1), (1,2) and (12,2) before the delete; removing web took both of its rows,
  // leaving one.
  EXPECT_EQ(dbd.Exec("SELECT count(*) AS n FROM belongs"), R"(ok [{"n":1}])");
}

TEST_F(DbdTest, ProtocolErrorsLeaveTheConnectionServing) {
  DbdInstance dbd(home_.path());
  RawClient client(SocketUnder(home_.path()));
  EXPECT_EQ(client.Ask("hello"), R"(err 1 - unknown request: only "global sql <statement>" is served)");
  EXPECT_EQ(client.Ask("global sql SELECT 1; SELECT 2"), "err 1 - more than one statement in one request");
  EXPECT_EQ(client.Ask("global sql SELECT * FROM nope"), "err 1 - no such table: nope");
  // Three frames in one write get three replies, in order.
  client.Send(agent::EncodeFrame("global sql SELECT 1 AS v") + agent::EncodeFrame("global sql BEGIN") +
              agent::EncodeFrame("global sql SELECT 3 AS v"));
  EXPECT_EQ(client.Reply(), R"(ok [{"v":1}])");
  // A statement that yields no rows, such as BEGIN, is answered with a bare "ok" and no row list.
  EXPECT_EQ(client.Reply(), "ok");
  EXPECT_EQ(client.Reply(), R"(ok [{"v":3}])");
}

TEST_F(DbdTest, RequestAtTheBoundIsServedAndOneBeyondClosesTheConnection) {
  DbdInstance dbd(home_.path());
  const std::string head = "global sql SELECT length('";
  const std::string tail = "') AS n";
  // head is 26 bytes and tail 7, so 16777183 x's make the request exactly 16777216 bytes, and
  // length() reports that count.
  std::string request = head + std::string(kMaxRequest - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(request.size(), kMaxRequest);
  RawClient client(SocketUnder(home_.path()));
  EXPECT_EQ(client.Ask(request), "ok [{\"n\":" + std::to_string(kMaxRequest - head.size() - tail.size()) + "}]");

  RawClient oversized(SocketUnder(home_.path()));
  char header[agent::kFrameHeaderSize];
  agent::EncodeFrameHeader(kMaxRequest + 1, header);
  // Only a header is sent: the daemon rejects the length from the header alone, replies with code
  // 18, then closes.
  oversized.Send(std::string_view(header, sizeof header));
  EXPECT_EQ(oversized.Reply(), "err 18 - request larger than 16777216 bytes");
  EXPECT_EQ(oversized.Reply(), "<EOF>");
  EXPECT_EQ(client.Ask("global sql SELECT 1 AS v"), R"(ok [{"v":1}])");
}

TEST_F(DbdTest, VanishingAndSlowClientsDoNotHoldUpOthers) {
  DbdInstance dbd(home_.path());
  // Gone in the middle of a frame: header announcing 100 bytes, then 10.
  {
    // The header announces 100 bytes but only the 10 of "global sql" follow before this client
    // closes at the end of the block.
    RawClient gone(SocketUnder(home_.path()));
    char header[agent::kFrameHeaderSize];
    agent::EncodeFrameHeader(100, header);
    gone.Send(std::string(header, sizeof header) + "global sql");
  }
  // Slow: half a frame, then nothing for a while; and one that never speaks.
  RawClient silent(SocketUnder(home_.path()));
  RawClient slow(SocketUnder(home_.path()));
  const std::string frame = agent::EncodeFrame("global sql SELECT 'slow' AS v");
  // Ten bytes hold the header and the start of the payload; the rest is held back until another
  // client has been served.
  slow.Send(frame.substr(0, 10));

  RawClient other(SocketUnder(home_.path()));
  EXPECT_EQ(other.Ask("global sql SELECT 'other' AS v"), R"(ok [{"v":"other"}])");
  slow.Send(frame.substr(10));
  // The frame split over two writes is put back together and answered as one request.
  EXPECT_EQ(slow.Reply(), R"(ok [{"v":"slow"}])");
  EXPECT_EQ(other.Ask("global sql SELECT 'again' AS v"), R"(ok [{"v":"again"}])");
}

TEST_F(DbdTest, StaleSocketFileIsReplaced) {
  MakeDirs(home_.Join("queue/db"));
  MakeStaleSocket(SocketUnder(home_.path()));
  ASSERT_FALSE(agent::UnixStream::Connect(SocketUnder(home_.path())).ok());
  DbdInstance dbd(home_.path());
  // A socket file that refuses connections is not taken for a running daemon; the new daemon takes
  // the path and serves.
  EXPECT_EQ(dbd.Exec("SELECT 1 AS v"), R"(ok [{"v":1}])");
}

TEST_F(DbdTest, RefusesToStartWhereADaemonAnswersOrAFileIsInTheWay) {
  {
    DbdInstance first(home_.path());
    ProcessResult second = RunProcess(DbdBinary(), {"--home", home_.path()});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "kestrelon-dbd: another daemon is already listening on " + SocketUnder(home_.path()) + "\n");
    EXPECT_EQ(first.Exec("SELECT 1 AS v"), R"(ok [{"v":1}])");
  }
  // The first daemon's socket is gone once its DbdInstance is destroyed, so the regular file
  // written next can take that path.
  EXPECT_FALSE(PathExists(SocketUnder(home_.path())));
  WriteFile(SocketUnder(home_.path()), "not a socket");
  ProcessResult blocked = RunProcess(DbdBinary(), {"--home", home_.path()});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "kestrelon-dbd: " + SocketUnder(home_.path()) + " exists and is not a socket\n");
  EXPECT_EQ(ReadFile(SocketUnder(home_.path())), "not a socket");
}

// A stop signal lets the request under way finish, drops idle clients,
// removes the socket and ends with status 0; start and stop are logged.
TEST_F(DbdTest, StopSignalFinishesTheRequestUnderWayAndRemovesTheSocket) {
  // Both signals use the same home: the first daemon removes its socket, so the second starts with
  // no stale file, and SpawnDbd truncates the shared log.
  for (int signal_number : {SIGTERM, SIGINT}) {
    const std::string name = signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    const std::string log = home_.Join("dbd.log");
    const std::string socket_path = SocketUnder(home_.path());
    pid_t pid = SpawnDbd({"--home", home_.path()}, log);
    ASSERT_TRUE(WaitForSocket(socket_path, pid));

    RawClient idle(socket_path);
    RawClient busy(socket_path);
    // The recursive query counts to 2000000 one row at a time, so the daemon is kept busy with it
    // while the signal is sent.
    busy.SendFrame(
        "global sql WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) "
        "SELECT count(*) AS n FROM n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the daemon take the request
    ::kill(pid, signal_number);
    EXPECT_EQ(busy.Reply(), R"(ok [{"n":2000000}])");
    EXPECT_EQ(idle.Reply(), "<EOF>");
    EXPECT_EQ(WaitForExit(pid), 0);
    EXPECT_FALSE(PathExists(socket_path));
    // The log holds exactly two lines: the start line with the socket and database paths, and the
    // stop line naming the signal.
    EXPECT_EQ(ReadFile(log), "kestrelon-dbd: started: listening on " + socket_path + ", database " +
                                 home_.Join("queue/db/global.db") + "\nkestrelon-dbd: stopped on " + name + "\n");
  }
}

TEST_F(DbdTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_prefix;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage: kestrelon-dbd [--home DIR] [--db FILE] [--seed FILE]\n", ""},
      {{"--version"}, 0, "kestrelon-dbd 0.1.0\n", ""},
      {{"--bogus"}, 2, "", "kestrelon-dbd: unknown option: --bogus (see kestrelon-dbd --help)\n"},
      {{"--home"}, 2, "", "kestrelon-dbd: option --home needs a value (see kestrelon-dbd --help)\n"},
      {{"--db="}, 2, "", "kestrelon-dbd: option --db needs a non-empty value (see kestrelon-dbd --help)\n"},
      {{"serve"}, 2, "", "kestrelon-dbd: unexpected argument: serve (see kestrelon-dbd --help)\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunProcess(DbdBinary(), c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    // Standard output is compared by prefix only, since --help goes on past its first line;
    // standard error must match exactly.
    EXPECT_TRUE(result.out.starts_with(c.out_prefix)) << c.args[0] << ": " << result.out;
    EXPECT_EQ(result.err, c.err) << c.args[0];
  }
  EXPECT_NE(RunProcess(DbdBinary(), {"--help"}).out.find("Exit status:\n  0  "), std::string::npos);
}

TEST_F(DbdTest, SeedScriptRunsWhollyOrNotAtAllBeforeListening) {
  const std::string socket_path = SocketUnder(home_.path());
  WriteFile(home_.Join("bad.sql"),
            "INSERT INTO `group` (name) VALUES ('web');\nINSERT INTO nope VALUES (1);\n");
  // The first statement is valid and the second names a missing table; the daemon exits 1 with the
  // failing statement's code and message and never creates the socket.
  ProcessResult bad = RunProcess(DbdBinary(), {"--home", home_.path(), "--seed", home_.Join("bad.sql")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "kestrelon-dbd: seed script " + home_.Join("bad.sql") + " failed: 1 - no such table: nope\n");
  EXPECT_FALSE(PathExists(socket_path));

  WriteFile(home_.Join("good.sql"),
            "-- two groups\nINSERT INTO `group` (name) VALUES ('web');\nINSERT INTO `group` (name) VALUES ('db');\n");
  pid_t pid = SpawnDbd({"--home", home_.path(), "--seed", home_.Join("good.sql")}, home_.Join("dbd.log"));
  ASSERT_TRUE(WaitForSocket(socket_path, pid));
  EXPECT_EQ(RawClient(socket_path).Ask("global sql SELECT name FROM `group` ORDER BY name"),
            R"(ok [{"name":"db"},{"name":"web"}])");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);

  // The data stays in <home>/queue/db/global.db for the next start.
  DbdInstance again(home_.path());
  EXPECT_EQ(again.Exec("SELECT count(*) AS n FROM `group`"), R"(ok [{"n":2}])");
}

TEST_F(DbdTest, DbOptionPlacesTheDatabase) {
  // With --db the database goes to that file while the socket stays under home/queue/db, and the
  // default global.db is never created.
  const std::string db = home_.Join("elsewhere.db");
  WriteFile(home_.Join("seed.sql"), "INSERT INTO `group` (name) VALUES ('web');");
  pid_t pid = SpawnDbd({"--home", home_.path(), "--db", db, "--seed", home_.Join("seed.sql")}, home_.Join("dbd.log"));
  ASSERT_TRUE(WaitForSocket(SocketUnder(home_.path()), pid));
  EXPECT_EQ(RawClient(SocketUnder(home_.path())).Ask("global sql SELECT name FROM `group`"),
            R"(ok [{"name":"web"}])");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);
  EXPECT_TRUE(PathExists(db));
  EXPECT_FALSE(PathExists(home_.Join("queue/db/global.db")));
}

}  // namespace
}  // namespace kestrelon::testing
