/*
 * Tests FakeDaemon through the real API client. Each test points the home environment variable at
 * a temporary directory, so the client and the daemon meet at the same socket under it. Scripted
 * replies go out in request order, and a fallback answers once they run out. Destroying the daemon
 * ends a pending exchange and removes its socket.
 */
#include "tests/support/fake_daemon.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <thread>

#include "src/agent/api_client.h"
#include "tests/support/temp_dir.h"

// The scripted daemon that many tests lean on: its script order across
// connections, its fallback, and a destructor that never leaves a test
// hanging.

namespace kestrelon::testing {
namespace {

using agent::APIClient;
using agent::NewAPIClient;

// SetUp must run before any client is built, so both sides use the temporary home. TearDown clears
// the variable so later tests get the default paths.
class FakeDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KESTRELON_HOME", home_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("KESTRELON_HOME"); }

  TempDir home_;
};

// Replies follow arrival order, not the client, so b's second request gets the third reply. A
// reply starting with "ok " reaches the caller as the text after that prefix.
TEST_F(FakeDaemonTest, ScriptIsConsumedInArrivalOrderAcrossConnections) {
  FakeDaemon daemon(home_.path());
  daemon.Reply("ok first");
  daemon.Reply("ok second");
  daemon.Reply("ok third");
  APIClient a = NewAPIClient();
  APIClient b = NewAPIClient();
  auto r1 = b.doRequest("one");
  auto r2 = a.doRequest("two");
  auto r3 = b.doRequest("three");
  ASSERT_TRUE(r1.ok() && r2.ok() && r3.ok());
  EXPECT_EQ(r1.value(), "first");
  EXPECT_EQ(r2.value(), "second");
  EXPECT_EQ(r3.value(), "third");
  EXPECT_EQ(daemon.Requests(), (std::vector<std::string>{"one", "two", "three"}));
  // Three requests over two connections means each client keeps its connection for later requests.
  EXPECT_EQ(daemon.Connections(), 2);
}

TEST_F(FakeDaemonTest, FallbackAnswersOnceTheScriptRunsOut) {
  FakeDaemon daemon(home_.path());
  APIClient client = NewAPIClient();
  auto by_default = client.doRequest("anything");
  ASSERT_TRUE(by_default.ok()) << by_default.error().text();
  EXPECT_EQ(by_default.value(), "[]");

  // Returning nullopt sends no reply, so the client finds end of file where the response header
  // should be.
  daemon.SetFallback([](const std::string& request) -> std::optional<std::string> {
    if (request == "close") return std::nullopt;
    return "ok echo " + request;
  });
  auto echoed = client.doRequest("x");
  ASSERT_TRUE(echoed.ok()) << echoed.error().text();
  EXPECT_EQ(echoed.value(), "echo x");

  auto closed = client.doRequest("close");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().text(), "error reading response header: EOF");
}

TEST_F(FakeDaemonTest, DestructorEndsAHangingExchange) {
  std::optional<support::Result<std::string>> outcome;
  std::thread waiting;
  {
    FakeDaemon daemon(home_.path());
    daemon.Hang();
    waiting = std::thread([&outcome] {
      APIClient client = NewAPIClient();
      outcome.emplace(client.doRequest("never answered"));
    });
    // The request has to be in before the daemon goes away, or the client
    // could miss the daemon altogether.
    while (daemon.Requests().empty()) std::this_thread::yield();
  }
  // Joining before outcome is read makes the thread's write visible here.
  waiting.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().text(), "error reading response header: EOF");
}

// Once the first daemon is gone, a second one must be able to listen on the same path and answer.
TEST_F(FakeDaemonTest, SocketIsGoneAfterDestruction) {
  { FakeDaemon daemon(home_.path()); }
  EXPECT_FALSE(PathExists(home_.Join("queue/db/wdb")));
  FakeDaemon again(home_.path());
  APIClient client = NewAPIClient();
  EXPECT_TRUE(client.doRequest("ping").ok());
}

}  // namespace
}  // namespace kestrelon::testing
