/*
 * Gives each in-process client test a temporary home, a fresh process-wide API client and a file
 * that captures every log line. The test then starts at most one fake or real daemon on that home.
 * TearDown undoes SetUp in reverse, and the log helpers reread the file on each call.
 */
#include "tests/support/client_log_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "src/agent/operations.h"
#include "src/support/log.h"

namespace kestrelon::testing {

void ClientLogTest::SetUp() {
  ::setenv("KESTRELON_HOME", home_.path().c_str(), 1);
  // The client is replaced after KESTRELON_HOME is set, so no client from an earlier test carries
  // over.
  agent::apiClient() = agent::NewAPIClient();
  log_path_ = home_.Join("client.log");
  log_fd_ = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(log_fd_, 0);
  support::InstallLogSink(std::make_unique<support::LineLogger>(log_fd_, "", 0));
}

void ClientLogTest::TearDown() {
  // The sink is removed before its descriptor is closed, so no log line can be written to a closed
  // fd.
  support::InstallLogSink(nullptr);
  ::close(log_fd_);
  agent::apiClient() = agent::NewAPIClient();  // drops the connection before the daemon goes
  fake_.reset();
  dbd_.reset();
  ::unsetenv("KESTRELON_HOME");
}

FakeDaemon& ClientLogTest::StartFakeDaemon() {
  // Without this reset, the assignment would destroy the old daemon after the new one had bound.
  // The old daemon's unlink would then remove the new socket file.
  fake_.reset();  // the socket path is free again before the next one binds it
  fake_ = std::make_unique<FakeDaemon>(home_.path());
  return *fake_;
}

DbdInstance& ClientLogTest::StartRealDaemon() {
  dbd_ = std::make_unique<DbdInstance>(home_.path());
  return *dbd_;
}

std::string ClientLogTest::LogText() const { return ReadFile(log_path_); }

std::vector<std::string> ClientLogTest::LogLines() const {
  std::istringstream in(LogText());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// This is a subsequence match on whole lines. With log lines a, b, c, the want list {a, c} is true
// and {c, a} is false. An empty want is always true.
bool ClientLogTest::LoggedInOrder(const std::vector<std::string>& want) const {
  std::vector<std::string> lines = LogLines();
  auto it = lines.begin();
  for (const std::string& line : want) {
    it = std::find(it, lines.end(), line);
    if (it == lines.end()) return false;
    ++it;
  }
  return true;
}

}  // namespace kestrelon::testing
