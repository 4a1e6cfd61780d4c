// The tool against a daemon whose reply header lies about the body's
// length: announcing more than follows, up to lengths the process cannot
// hold. The run must end with the body error and status 1, never with a
// crash, a hang or a report of success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/agent/frame.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/group_installation.h"

namespace kestrelon::testing {
namespace {

std::string Header(uint32_t length) {
  char bytes[agent::kFrameHeaderSize];
  agent::EncodeFrameHeader(length, bytes);
  return std::string(bytes, sizeof bytes);
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// A header announcing 64 MiB, 10 bytes of body, then the connection
// closes: the body read fails and the tool says so.
TEST(ReplyBoundTest, BodyShorterThanAnnouncedEndsWithTheBodyError) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  daemon.ReplyRawThenClose({Header(64u << 20) + "ok [{\"name"});
  ProcessResult result = installation.Run({"-l"});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("error reading response body: unexpected EOF"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

// A header announcing nearly 4 GiB, with the tool's address space capped
// at 1 GiB: whether the client refuses to make the buffer or reads until
// the connection ends, the run ends with the body error and status 1.
TEST(ReplyBoundTest, LengthBeyondWhatTheProcessCanHoldIsAnError) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the cap";
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  daemon.ReplyRawThenClose({Header(0xFFFFFFF0u) + "ok [", "{}]"});
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = installation.home();
  ProcessResult result =
      RunProcess("/bin/sh", {"-c", "ulimit -v 1048576 && exec \"$0\" -l", GroupsBinary()}, options);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("error reading response body: "), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace kestrelon::testing
