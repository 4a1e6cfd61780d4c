// kestrelon-groups -d: a time-stamped trace of every statement, reply and
// file step on standard error, with standard output and the exit status
// exactly as without -d.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/agent_fleet.h"
#include "tests/support/group_installation.h"
#include "tests/support/process.h"

namespace kestrelon::testing {
namespace {

// Agent 1 in web and db (current web), agent 2 in db.
const std::vector<FleetAgent> kFleet = {
    {1, "web", {"web", "db"}},
    {2, "db", {"db"}},
};

// A fresh installation with the fleet and the files the change commands
// touch, so that two runs of one command meet the same state.
class TracedInstallation {
 public:
  TracedInstallation() {
    SeedFleet(installation_.dbd(), {"web", "db", "mail"}, kFleet);
    for (const char* group : {"web", "db", "mail"}) {
      MakeDirs(installation_.Path(std::string("etc/shared/") + group));
      WriteFile(installation_.Path(std::string("etc/shared/") + group + "/agent.conf"), "conf\n");
    }
    MakeDirs(installation_.Path("queue/agent-groups"));
    WriteFile(installation_.Path("queue/agent-groups/001"), "web");
    WriteFile(installation_.Path("queue/agent-groups/002"), "db");
  }
  GroupInstallation& installation() { return installation_; }

 private:
  GroupInstallation installation_;
};

// "kestrelon-groups: 2026/12/15 16:08:48.123456 " and a level.
const std::regex kTraceLine(
    R"(kestrelon-groups: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (DEBUG: |INFO: |ERROR \[[0-9a-z]+\]: ).*)");

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Standard error of a -d run split into the trace and everything else (the
// lines that the tool writes with or without -d).
struct SplitErr {
  std::vector<std::string> trace;  // without the time-stamp header
  std::string rest;
};

SplitErr Split(const std::string& err) {
  SplitErr split;
  const std::string::size_type header = std::string("kestrelon-groups: 2026/12/15 16:08:48.123456 ").size();
  for (const std::string& line : Lines(err)) {
    if (std::regex_match(line, kTraceLine)) {
      split.trace.push_back(line.substr(header));
    } else {
      split.rest += line + "\n";
    }
  }
  return split;
}

bool HasLine(const std::vector<std::string>& trace, const std::string& expected) {
  for (const std::string& line : trace) {
    if (line == expected) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(DebugLogE2E, TraceOnStandardErrorAndOutputUnchanged) {
  const std::string kGroupQuery =
      "DEBUG: Sending request: global sql SELECT g.name, COUNT(b.id_agent) as agent_count FROM `group` g "
      "LEFT JOIN belongs b ON g.id = b.id_group GROUP BY g.name";
  struct Case {
    std::vector<std::string> args;
    // Trace lines that must appear, home directory written as <home>.
    std::vector<std::string> expected;
  } cases[] = {
      {{"-l"},
       {"DEBUG: Connecting to socket: <home>/queue/db/wdb", "DEBUG: Connected to socket successfully", kGroupQuery,
        "DEBUG: Received response: ok [{\"name\":\"db\",\"agent_count\":2},{\"name\":\"mail\",\"agent_count\":0},"
        "{\"name\":\"web\",\"agent_count\":1}]"}},
      {{"-j", "-l", "-g", "web"}, {"DEBUG: Connected to socket successfully"}},
      {{"-s", "-i", "1"}, {"DEBUG: Connected to socket successfully"}},
      {{"-s", "-i", "99"}, {"DEBUG: Connected to socket successfully"}},
      {{"-q", "-a", "-i", "1", "-g", "mail"},
       {kGroupQuery, "INFO: Adding agent 001 to group mail", "INFO: Successfully added agent 001 to group mail"}},
      {{"-q", "-a", "-f", "-i", "1", "-g", "mail"},
       {"INFO: Removing agent 001 from group web", "INFO: Removing agent 001 from group db",
        "INFO: Adding agent 001 to group mail"}},
      {{"-q", "-r", "-g", "db"},
       {"INFO: Deleting group: db", "DEBUG: Response: ok", "DEBUG: Removing group directory: <home>/etc/shared/db",
        "INFO: Group db deleted successfully"}},
      {{"-q", "-r", "-i", "1", "-g", "web"},
       {"INFO: Removing agent 1 from group web", "DEBUG: Setting to first remaining group: db",
        "DEBUG: Sending request: global sql UPDATE agent SET `group`='db' WHERE id='1'"}},
      {{"-q", "-r", "-g", "nosuch"}, {"ERROR [1710]: The group does not exist"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    TracedInstallation plain_home;
    TracedInstallation traced_home;
    ProcessResult plain = plain_home.installation().Run(c.args);
    std::vector<std::string> traced_args = {"-d"};
    traced_args.insert(traced_args.end(), c.args.begin(), c.args.end());
    ProcessResult traced = traced_home.installation().Run(traced_args);

    EXPECT_EQ(traced.out, plain.out) << label;
    EXPECT_EQ(traced.status, plain.status) << label;
    SplitErr err = Split(traced.err);
    EXPECT_EQ(err.rest, plain.err) << label;
    // Every exchange with the daemon shows its statement.
    EXPECT_TRUE(HasLine(err.trace, "DEBUG: Connected to socket successfully")) << label << Joined(err.trace);
    for (std::string expected : c.expected) {
      for (auto at = expected.find("<home>"); at != std::string::npos; at = expected.find("<home>")) {
        expected.replace(at, 6, traced_home.installation().home());
      }
      EXPECT_TRUE(HasLine(err.trace, expected)) << label << "missing: " << expected << "\n" << Joined(err.trace);
    }
  }
}

TEST(DebugLogE2E, EveryStatementSentIsTraced) {
  // The assignment sends the most statements; each shows in the trace, and
  // each reply follows its request.
  TracedInstallation home;
  ProcessResult traced = home.installation().Run({"-d", "-q", "-a", "-i", "2", "-g", "web"});
  ASSERT_EQ(traced.status, 0) << traced.err;
  std::vector<std::string> trace = Split(traced.err).trace;
  int requests = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].rfind("DEBUG: Sending request: global sql ", 0) != 0) continue;
    ++requests;
    ASSERT_LT(i + 1, trace.size());
    EXPECT_TRUE(trace[i + 1].rfind("DEBUG: Received response: ", 0) == 0 || trace[i + 1].rfind("ERROR [", 0) == 0)
        << Joined(trace);
  }
  // The lookups, the group list, the checks, the three writes and the
  // verification: at least eight exchanges.
  EXPECT_GE(requests, 8) << Joined(trace);
  // The writes, in the order sent.
  const std::string writes[] = {
      "DEBUG: Sending request: global sql DELETE FROM belongs WHERE id_agent='002'",
      "DEBUG: Sending request: global sql INSERT INTO belongs (id_agent, id_group) VALUES ('002', 1)",
      "DEBUG: Sending request: global sql UPDATE agent SET `group`='web' WHERE id='002'",
  };
  auto from = trace.begin();
  for (const std::string& write : writes) {
    from = std::find(from, trace.end(), write);
    ASSERT_NE(from, trace.end()) << "missing or out of order: " << write << "\n" << Joined(trace);
  }
}

TEST(DebugLogE2E, WithoutDaemonTheFailureIsTracedAndReportedAsBefore) {
  GroupInstallation home(GroupInstallation::Daemon::kNone);
  ProcessResult plain = home.Run({"-l"});
  ProcessResult traced = home.Run({"-d", "-l"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(traced.status, 1);
  EXPECT_EQ(traced.out, plain.out);
  SplitErr err = Split(traced.err);
  EXPECT_EQ(err.rest, plain.err);
  EXPECT_TRUE(HasLine(err.trace, "DEBUG: Connecting to socket: " + home.home() + "/queue/db/wdb")) << traced.err;
  bool error_line = false;
  for (const std::string& line : err.trace) error_line = error_line || line.rfind("ERROR [unknown]: ", 0) == 0;
  EXPECT_TRUE(error_line) << traced.err;
}

TEST(DebugLogE2E, NoTraceWithoutTheOption) {
  TracedInstallation home;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l"}, {"-q", "-a", "-i", "1", "-g", "mail"}, {"-q", "-r", "-g", "db"}}) {
    ProcessResult result = home.installation().Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "") << args[0];
  }
}

}  // namespace
}  // namespace kestrelon::testing
