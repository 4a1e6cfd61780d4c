#include "src/agent/api_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "src/agent/frame.h"
#include "src/agent/operations.h"
#include "src/agent/statements.h"
#include "src/agent/unix_stream.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::agent {
namespace {

using support::Result;
using testing::FakeDaemon;
using testing::LogCapture;
using testing::TempDir;

constexpr char kQuery[] = "global sql SELECT 1";

std::string Header(uint32_t length) {
  char header[kFrameHeaderSize];
  EncodeFrameHeader(length, header);
  return std::string(header, kFrameHeaderSize);
}

// A socket file at path that nobody listens on; returns its descriptor.
int BindWithoutListening(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  return fd;
}

// Runs every test on a fresh installation home with the log sink installed,
// and puts KESTRELON_HOME and the sink back as they were afterwards.
class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("KESTRELON_HOME")) saved_home_ = old;
    ::setenv("KESTRELON_HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_.has_value()) {
      ::setenv("KESTRELON_HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("KESTRELON_HOME");
    }
  }

  std::string SocketFile() const { return home_.Join("queue/db/wdb"); }
  void MakeDirsForSocket() const { testing::MakeDirs(home_.Join("queue/db")); }

  TempDir home_;
  LogCapture log_;
  std::optional<std::string> saved_home_;
};

// Every kind of reply body, in one conversation on one connection: what
// doRequest hands back, and the log lines of the exchange.
TEST_F(ApiClientTest, ClassifiesEveryKindOfReply) {
  struct Case {
    std::string body;
    std::optional<std::string> data;  // absent: an error is expected
    std::string error;
    std::string error_log;
  } cases[] = {
      {"ok", "ok", "", ""},
      {"ok []", "[]", "", ""},
      {R"(ok [{"name":"web","agent_count":2}])", R"([{"name":"web","agent_count":2}])", "", ""},
      {"ok ", "", "", ""},
      {"ok  [1]", " [1]", "", ""},
      {"okay [1]", "okay [1]", "", ""},
      {"ok[]", "ok[]", "", ""},
      {"ok\t[]", "ok\t[]", "", ""},
      {R"([{"id":1}])", R"([{"id":1}])", "", ""},
      {"", "", "", ""},
      {"Err 1 - upper case is data", "Err 1 - upper case is data", "", ""},
      {"err 1710 - The group does not exist", std::nullopt, "Error 1710 - The group does not exist",
       "ERROR [1710]: The group does not exist"},
      {"err 1707 - Agent - not found", std::nullopt, "Error 1707 - Agent - not found",
       "ERROR [1707]: Agent - not found"},
      {"err something broke", std::nullopt, "Error something broke", "ERROR [unknown]: Error something broke"},
      {"err ", std::nullopt, "Error ", "ERROR [unknown]: Error "},
      {"errors", std::nullopt, "Error rs", "ERROR [unknown]: Error rs"},
      {"err\t12 - the fourth byte goes", std::nullopt, "Error 12 - the fourth byte goes",
       "ERROR [12]: the fourth byte goes"},
      // A bare "err" carries no text but is still a failure, never data.
      {"err", std::nullopt, "Error ", "ERROR [unknown]: Error "},
  };
  FakeDaemon daemon(home_.path());
  for (const Case& c : cases) daemon.Reply(c.body);
  APIClient client = NewAPIClient();
  ASSERT_TRUE(client.connect().ok());
  log_.TakeLines();

  for (const Case& c : cases) {
    SCOPED_TRACE("reply body: " + c.body);
    Result<std::string> result = client.doRequest(kQuery);
    std::vector<std::string> expected_log = {std::string("DEBUG: Sending request: ") + kQuery};
    if (c.data.has_value()) {
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_EQ(result.value(), *c.data);
      // The data keeps the body's buffer with its spare capacity.
      EXPECT_GE(result.value().capacity(), result.value().size() + kReplyBodyPadding);
      expected_log.push_back("DEBUG: Received response: " + c.body);
    } else {
      ASSERT_FALSE(result.ok()) << "data: " << result.value();
      EXPECT_EQ(result.error().text(), c.error);
      // An error reply is never logged as a received response.
      expected_log.push_back(c.error_log);
    }
    EXPECT_EQ(log_.TakeLines(), expected_log);
  }
  EXPECT_EQ(daemon.Connections(), 1);
}

TEST_F(ApiClientTest, ClassifyReplyAgreesWithTheExchange) {
  struct Case {
    const char* body;
    const char* data;
    const char* error;
  } cases[] = {
      {"ok", "ok", nullptr},     {"ok []", "[]", nullptr},       {"ok [1]", "[1]", nullptr},
      {"ok ", "", nullptr},      {"okay", "okay", nullptr},      {"", "", nullptr},
      {"err", nullptr, "Error "}, {"err ", nullptr, "Error "},   {"err 1 - x", nullptr, "Error 1 - x"},
  };
  for (const Case& c : cases) {
    Result<std::string> result = ClassifyReply(c.body);
    if (c.data != nullptr) {
      ASSERT_TRUE(result.ok()) << c.body;
      EXPECT_EQ(result.value(), c.data);
    } else {
      ASSERT_FALSE(result.ok()) << c.body;
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

// Start-up makes the process-wide client unconnected and says so once.
TEST_F(ApiClientTest, ProcessClientStartsUnconnected) {
  InitApiClient();
  EXPECT_EQ(log_.TakeLines(), std::vector<std::string>{"API client initialized"});
  EXPECT_FALSE(apiClient().connected());
  EXPECT_EQ(&apiClient(), &apiClient());
}

// The first request connects, and goes out as one frame in one write: the
// daemon's first read holds the whole of it.
TEST_F(ApiClientTest, FirstRequestConnectsAndSendsOneFrameInOneWrite) {
  const std::string statement = statements::ListGroupsWithCounts();
  ASSERT_EQ(statement.size(), 130u);
  FakeDaemon daemon(home_.path());
  APIClient client = NewAPIClient();
  EXPECT_FALSE(client.connected());
  EXPECT_TRUE(log_.TakeLines().empty()) << "making a client logs nothing";

  Result<std::string> result = client.doRequest(statement);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value(), "[]");
  EXPECT_TRUE(client.connected());

  ASSERT_EQ(daemon.FirstReads().size(), 1u);
  EXPECT_EQ(daemon.FirstReads()[0], std::string("\x82\x00\x00\x00", 4) + statement);
  EXPECT_EQ(daemon.Requests(), std::vector<std::string>{statement});
  // A reader can glue two writes together, so the bytes alone cannot show
  // that header and payload went out in one write; the stream counts them.
  ASSERT_NE(client.connection(), nullptr);
  EXPECT_EQ(client.connection()->write_calls(), 1u);
  ASSERT_TRUE(client.doRequest(statement).ok());
  EXPECT_EQ(client.connection()->write_calls(), 2u);
  EXPECT_EQ(log_.TakeLines(), (std::vector<std::string>{
                                  "DEBUG: Connecting to socket: " + SocketFile(),
                                  "DEBUG: Connected to socket successfully",
                                  "DEBUG: Sending request: " + statement,
                                  "DEBUG: Received response: ok []",
                                  "DEBUG: Sending request: " + statement,
                                  "DEBUG: Received response: ok []",
                              }));
}

TEST_F(ApiClientTest, EachClientKeepsItsOwnConnection) {
  FakeDaemon daemon(home_.path());
  APIClient first = NewAPIClient();
  APIClient second = NewAPIClient();
  ASSERT_TRUE(first.doRequest("global sql one").ok());
  ASSERT_TRUE(first.doRequest("global sql two").ok());
  EXPECT_EQ(daemon.Connections(), 1);
  ASSERT_TRUE(second.doRequest("global sql three").ok());
  EXPECT_EQ(daemon.Connections(), 2);
  ASSERT_TRUE(first.doRequest("global sql four").ok());
  ASSERT_TRUE(second.doRequest("global sql five").ok());
  EXPECT_EQ(daemon.Connections(), 2);
  EXPECT_EQ(daemon.Requests(), (std::vector<std::string>{"global sql one", "global sql two", "global sql three",
                                                        "global sql four", "global sql five"}));
}

// Nothing listening: the raw cause and the composed error are both logged,
// the client stays unconnected, and once the daemon is up the same client
// connects on its next request.
TEST_F(ApiClientTest, FailedConnectIsReportedAndRetriedOnTheNextRequest) {
  const std::string path = SocketFile();
  MakeDirsForSocket();
  APIClient client = NewAPIClient();

  // No socket file at all.
  std::string cause = "dial unix " + path + ": " + SystemReason(ENOENT);
  Result<std::string> missing = client.doRequest(kQuery);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "error connecting to Kestrelon DB socket: " + cause);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(log_.TakeLines(), (std::vector<std::string>{
                                  "DEBUG: Connecting to socket: " + path,
                                  "ERROR [unknown]: " + cause,
                                  "ERROR [unknown]: error connecting to Kestrelon DB socket: " + cause,
                              }));

  // A socket file that nobody listens on.
  {
    int fd = BindWithoutListening(path);
    Result<std::string> refused = client.doRequest(kQuery);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "error connecting to Kestrelon DB socket: dial unix " + path + ": " + SystemReason(ECONNREFUSED));
    EXPECT_FALSE(client.connected());
    ::close(fd);
    ::unlink(path.c_str());
  }

  FakeDaemon daemon(home_.path());
  daemon.Reply("ok [1]");
  Result<std::string> retried = client.doRequest(kQuery);
  ASSERT_TRUE(retried.ok()) << retried.error().text();
  EXPECT_EQ(retried.value(), "[1]");
  EXPECT_EQ(daemon.Connections(), 1);
}

// A reply cut off at each point of the frame. The connection is kept after
// the failure, so the next request on that client goes out on the dead
// connection instead of reconnecting.
TEST_F(ApiClientTest, ReplyCutOffAtEachPointOfTheFrame) {
  struct Case {
    const char* what;
    std::optional<std::vector<std::string>> raw;  // absent: closed without a reply
    std::string error;
    std::string cause_log;
  } cases[] = {
      {"closed instead of answering", std::nullopt, "error reading response header: EOF", "ERROR [unknown]: EOF"},
      {"closed mid-header", std::vector<std::string>{std::string("\x05\x00", 2)},
       "error reading response header: unexpected EOF", "ERROR [unknown]: unexpected EOF"},
      {"closed before the body", std::vector<std::string>{Header(5)}, "error reading response body: EOF",
       "ERROR [unknown]: EOF"},
      {"closed mid-body", std::vector<std::string>{Header(5), "ok"}, "error reading response body: unexpected EOF",
       "ERROR [unknown]: unexpected EOF"},
  };
  FakeDaemon daemon(home_.path());
  int connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.raw.has_value()) {
      daemon.ReplyRawThenClose(*c.raw);
    } else {
      daemon.CloseWithoutReply();
    }
    APIClient client = NewAPIClient();
    ASSERT_TRUE(client.connect().ok());
    ++connections;
    log_.TakeLines();

    Result<std::string> cut = client.doRequest(kQuery);
    ASSERT_FALSE(cut.ok()) << "data: " << cut.value();
    EXPECT_EQ(cut.error().text(), c.error);
    EXPECT_EQ(log_.TakeLines(), (std::vector<std::string>{std::string("DEBUG: Sending request: ") + kQuery,
                                                          c.cause_log}));
    EXPECT_TRUE(client.connected());

    const std::string write_cause = "write unix " + SocketFile() + ": " + SystemReason(EPIPE);
    Result<std::string> next = client.doRequest(kQuery);
    ASSERT_FALSE(next.ok()) << "data: " << next.value();
    EXPECT_EQ(next.error().text(), "error sending query: " + write_cause);
    EXPECT_EQ(log_.TakeLines(), (std::vector<std::string>{std::string("DEBUG: Sending request: ") + kQuery,
                                                          "ERROR [unknown]: " + write_cause}));
    EXPECT_EQ(daemon.Connections(), connections);
  }
}

TEST_F(ApiClientTest, SplitFramesAreAssembledBeforeClassification) {
  FakeDaemon daemon(home_.path());
  const std::string body = "ok [1,2]";
  const std::string header = Header(static_cast<uint32_t>(body.size()));
  daemon.ReplyRaw({header.substr(0, 1), header.substr(1, 2), header.substr(3) + "ok", " [1,", "2]"});
  const std::string error_body = "err 1710 - The group does not exist";
  const std::string error_header = Header(static_cast<uint32_t>(error_body.size()));
  daemon.ReplyRaw({error_header.substr(0, 2), error_header.substr(2) + "err 1710", error_body.substr(8)});
  daemon.ReplyRaw({Header(0), ""});
  // Far larger than a socket buffer, so it arrives over many reads.
  std::string big = "ok [" + std::string(1 << 20, '7') + "]";
  daemon.Reply(big);

  APIClient client = NewAPIClient();
  Result<std::string> split = client.doRequest(kQuery);
  ASSERT_TRUE(split.ok()) << split.error().text();
  EXPECT_EQ(split.value(), "[1,2]");

  Result<std::string> split_error = client.doRequest(kQuery);
  ASSERT_FALSE(split_error.ok());
  EXPECT_EQ(split_error.error().text(), "Error 1710 - The group does not exist");

  Result<std::string> empty = client.doRequest(kQuery);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(empty.value(), "");

  Result<std::string> large = client.doRequest(kQuery);
  ASSERT_TRUE(large.ok()) << large.error().text();
  EXPECT_TRUE(large.value() == big.substr(3)) << "large reply differs, size " << large.value().size();
  EXPECT_EQ(daemon.Connections(), 1);
}

TEST_F(ApiClientTest, SocketPathFollowsTheHomeDirectoryAtEachConnect) {
  struct Case {
    std::optional<std::string> home;
    std::string socket;
  } cases[] = {
      {std::nullopt, "/var/tarni/queue/db/wdb"},
      {"", "/var/tarni/queue/db/wdb"},
      {"/opt/x/", "/opt/x/queue/db/wdb"},
      {"/opt//x/./y/..", "/opt/x/queue/db/wdb"},
  };
  for (const Case& c : cases) {
    if (c.home.has_value()) {
      ::setenv("KESTRELON_HOME", c.home->c_str(), 1);
    } else {
      ::unsetenv("KESTRELON_HOME");
    }
    APIClient client = NewAPIClient();
    (void)client.connect();  // the outcome depends on this machine; the path does not
    std::vector<std::string> lines = log_.TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "DEBUG: Connecting to socket: " + c.socket);
  }

  // The variable is read at each connect, not once per process.
  TempDir other_home;
  FakeDaemon daemon(home_.path());
  FakeDaemon other(other_home.path());
  ::setenv("KESTRELON_HOME", (home_.path() + "/").c_str(), 1);
  APIClient client = NewAPIClient();
  ASSERT_TRUE(client.doRequest(kQuery).ok());
  ::setenv("KESTRELON_HOME", other_home.path().c_str(), 1);
  APIClient other_client = NewAPIClient();
  ASSERT_TRUE(other_client.doRequest(kQuery).ok());
  EXPECT_EQ(daemon.Connections(), 1);
  EXPECT_EQ(other.Connections(), 1);
}

bool RunningUnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// In a child process: caps the address space at 2 GiB, makes one request
// and exits 0 when it failed with the allocation error.
[[noreturn]] void RequestUnderAddressSpaceCap() {
  rlimit cap{};
  cap.rlim_cur = cap.rlim_max = rlim_t{1} << 31;
  if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
  APIClient client = NewAPIClient();
  Result<std::string> result = client.doRequest(kQuery);
  if (result.ok()) ::_exit(2);
  std::fprintf(stderr, "%s\n", result.error().text().c_str());
  const bool expected =
      result.error().text() == "error reading response body: cannot allocate a reply body of 4294967295 bytes";
  ::_exit(expected ? 0 : 1);
}

// A reply announcing more bytes than the process can hold fails the exchange
// with an error value instead of ending the process. Run in a child process
// whose address space is capped, so the test never takes the memory.
TEST_F(ApiClientTest, UnallocatableReplyLengthIsAnErrorNotACrash) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers reserve more address space than the cap allows";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeDaemon daemon(home_.path());
  daemon.ReplyRaw({Header(0xFFFFFFFFu)});
  EXPECT_EXIT(RequestUnderAddressSpaceCap(),
      ::testing::ExitedWithCode(0), "error reading response body: cannot allocate");
}

}  // namespace
}  // namespace kestrelon::agent
