/*
 * Runs a real kestrelon-dbd as a child process for the lifetime of a DbdInstance. The constructor
 * forks and execs the binary, then polls the socket under the home until a connect succeeds. Exec
 * sends one framed request per fresh connection and reads back the length-prefixed reply. The
 * destructor sends SIGTERM, escalates to SIGKILL after a timeout and expects a zero exit status.
 */
#include "tests/support/dbd_instance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/agent/frame.h"
#include "src/agent/installation.h"
#include "src/agent/unix_stream.h"
#include "tests/support/process.h"

namespace kestrelon::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// The daemon's socket path is <home>/queue/db/wdb, the same path FakeDaemon binds.
std::string SocketUnder(const std::string& home) { return agent::JoinPath({home, "queue/db/wdb"}); }

// One request on a fresh connection; a failed exchange reads "<no reply: ...>".
std::string Exchange(const std::string& socket_path, const std::string& request) {
  auto stream = agent::UnixStream::Connect(socket_path);
  if (!stream.ok()) return "<no reply: " + stream.error().text() + ">";
  support::Status sent = stream.value().WriteAll(agent::EncodeFrame(request));
  if (!sent.ok()) return "<no reply: " + sent.error().text() + ">";
  char header[agent::kFrameHeaderSize];
  // Every transport failure becomes reply text instead of an assertion, so the caller's EXPECT
  // prints it.
  support::Status read = stream.value().ReadExact(header, sizeof header);
  if (!read.ok()) return "<no reply: " + read.error().text() + ">";
  // The body is sized from the length in the header; a zero length gives an empty reply.
  std::string body(agent::DecodeFrameHeader(header), '\0');
  read = stream.value().ReadExact(body.data(), body.size());
  if (!read.ok()) return "<no reply: " + read.error().text() + ">";
  return body;
}

// Waits for the child to end; its exit status (128 + signal when killed), or -1 on timeout.
int WaitForExit(pid_t pid, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A waitpid error, such as the child having been reaped already, reads the same as a timeout.
    if (done < 0) return -1;
    std::this_thread::sleep_for(kPollInterval);
  }
  return -1;
}

// Starts kestrelon-dbd on home and waits until its socket answers; the
// child's pid, or -1 (with a test failure) when it did not come up.
pid_t StartDaemon(const std::string& home) {
  const std::string binary = DbdBinary();
  const std::string socket_path = SocketUnder(home);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(binary.c_str(), binary.c_str(), "--home", home.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    int status = 0;
    // This waitpid also reaps a child that died early. Returning -1 then keeps the destructor from
    // signalling a pid that is gone.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "kestrelon-dbd exited before it listened on " << socket_path;
      return -1;
    }
    // A successful connect is taken as readiness. The probe connection is dropped at once.
    if (agent::UnixStream::Connect(socket_path).ok()) return pid;
    std::this_thread::sleep_for(kPollInterval);
  }
  ADD_FAILURE() << "kestrelon-dbd did not listen on " << socket_path << " in time";
  return pid;  // still stopped by the destructor
}

}  // namespace

// home_ is initialized before pid_ by declaration order, so the daemon starts with the home
// already stored.
DbdInstance::DbdInstance(const std::string& home) : home_(home), pid_(StartDaemon(home)) {}

DbdInstance::~DbdInstance() {
  // A failed start left pid_ at -1, so there is nothing to stop.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = WaitForExit(pid_, kStopTimeout);
  if (status == -1) {
    ::kill(pid_, SIGKILL);
    // The second wait reaps the killed child, so no zombie outlives the instance.
    WaitForExit(pid_, kStopTimeout);
    ADD_FAILURE() << "kestrelon-dbd did not stop on SIGTERM";
    return;
  }
  // A clean shutdown must exit 0. A death by signal shows up as 128 plus the signal number.
  EXPECT_EQ(status, 0) << "kestrelon-dbd's exit status after SIGTERM";
}

std::string DbdInstance::Exec(const std::string& sql) { return Exchange(SocketUnder(home_), "global sql " + sql); }

void DbdInstance::Seed(const std::vector<std::string>& statements) {
  for (const std::string& statement : statements) {
    std::string reply = Exec(statement);
    // Using EXPECT rather than ASSERT keeps the remaining statements running after one is refused.
    EXPECT_TRUE(reply.starts_with("ok")) << "seeding \"" << statement << "\" got: " << reply;
  }
}

}  // namespace kestrelon::testing
