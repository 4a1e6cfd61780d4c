#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/dbd_instance.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {

// In-process tests of the client operations: KESTRELON_HOME points at a
// temporary home, the process-wide client is fresh, and a log sink writes
// every log line to a file the test can read. Start one daemon per test.
class ClientLogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  FakeDaemon& StartFakeDaemon();
  DbdInstance& StartRealDaemon();

  std::vector<std::string> LogLines() const;
  // True when want appears in the log in this order, other lines between.
  bool LoggedInOrder(const std::vector<std::string>& want) const;
  std::string LogText() const;

  std::string AgentFile(const std::string& name) const { return home_.Join("queue/agent-groups/" + name); }

  TempDir home_;
  std::unique_ptr<FakeDaemon> fake_;
  std::unique_ptr<DbdInstance> dbd_;

 private:
  std::string log_path_;
  int log_fd_ = -1;
};

}  // namespace kestrelon::testing
