// The report commands against a scripted daemon: replies that kestrelon-dbd
// never sends must end in a clear message and status 1, never in a crash, a
// partial report or a guessed value.
#include <gtest/gtest.h>

#include "src/agent/frame.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {
namespace {

// The exact statement the tool sends for the group listing;
// GroupListingSendsItsTwoStatementsInOrder compares the daemon's recorded requests with it
// verbatim, so any change in spacing or wording in the tool's query fails that test.
constexpr char kGroupsStatement[] =
    "global sql SELECT g.name, COUNT(b.id_agent) as agent_count FROM `group` g LEFT JOIN belongs b "
    "ON g.id = b.id_group GROUP BY g.name";
// The second statement of a listing, which selects agents with no belongs row other than '000';
// the tool reports how many rows come back, so a reply of two rows prints "Unassigned agents: 2.".
constexpr char kUnassignedStatement[] =
    "global sql SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b "
    "ON a.id = b.id_agent LEFT JOIN `group` g ON b.id_group = g.id WHERE a.id != '000' AND "
    "b.id_group IS NULL GROUP BY a.id";

// One scripted run: the tool's arguments, the reply bodies the fake daemon returns, the exact
// standard output, and the exit status.
struct OddReplyCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> replies;  // reply bodies, in request order
  std::string out;
  std::string err_prefix;  // standard error must begin with this ("" means empty)
  int status;
};

// Every reply is queued before the tool starts, so the daemon has its answers ready in request
// order; KESTRELON_HOME points the tool at the temporary home where the fake daemon listens.
ProcessResult RunAgainst(FakeDaemon& daemon, const TempDir& home, const std::vector<std::string>& replies,
                         const std::vector<std::string>& args) {
  for (const std::string& reply : replies) daemon.Reply(reply);
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = home.path();
  return RunProcess(GroupsBinary(), args, options);
}

// Each case runs with its own home and daemon, so no queued reply carries over into the next case.
// Listing cases need two replies because -l sends two statements. For example, "ok null" twice
// counts as two empty lists and exits 0, and a bare body without "ok" is accepted. A null name
// prints as empty, which gives "   (0)". A known agent with no rows is not an error: text mode
// prints "Agent '1' not found" on standard output and exits 0.
TEST(ReportOddRepliesTest, EveryOddReplyEndsInItsMessage) {
  const OddReplyCase cases[] = {
      {"ok to a query", {"-l"}, {"ok"}, "", "error parsing groups: ", 1},
      {"object instead of array", {"-l"}, {"ok {\"name\":\"web\"}"}, "", "error parsing groups: ", 1},
      {"trailing text", {"-l"}, {"ok [] x"}, "", "error parsing groups: ", 1},
      {"truncated", {"-l"}, {"ok [{\"name\":\"web\",\"agent_count\":1"}, "", "error parsing groups: ", 1},
      {"count as text", {"-l"}, {"ok [{\"name\":\"web\",\"agent_count\":\"1\"}]"}, "", "error parsing groups: ", 1},
      {"unassigned lookup fails", {"-l"}, {"ok []", "ok [{\"id\":1.5}]"}, "", "error parsing agents: ", 1},
      {"string id", {"-l", "-g", "web"}, {"ok [{\"id\":\"1\",\"name\":\"x\"}]"}, "", "error parsing agents: ", 1},
      {"fraction in date_add", {"-l", "-g", "web"}, {"ok [{\"id\":1,\"name\":\"x\",\"date_add\":1.5}]"}, "",
       "error parsing agents: ", 1},
      {"id beyond 64 bits", {"-l", "-g", "web"}, {"ok [{\"id\":9223372036854775808}]"}, "", "error parsing agents: ", 1},
      {"null for the array", {"-l"}, {"ok null", "ok null"}, "Groups (0):\nUnassigned agents: 0.\n", "", 0},
      {"bare json, extra keys and nulls", {"-l"},
       {"[{\"name\":\"web\",\"agent_count\":2,\"extra\":[1,{}]},{\"name\":null,\"agent_count\":null}]", "ok []"},
       "Groups (2):\n  web (2)\n   (0)\nUnassigned agents: 0.\n", "", 0},
      {"database error", {"-l"}, {"err 1 - no such table: group"}, "", "API error: Error 1 - no such table: group\n", 1},
      {"database error on lookup", {"-s", "-i", "1"}, {"err 5 - database is locked"}, "",
       "Error 5 - database is locked\n", 1},
      {"group column as number", {"-s", "-i", "1"}, {"ok [{\"group\":5}]"}, "", "error parsing agent group: ", 1},
      {"known agent without rows", {"-S", "-i", "1"}, {"ok [{\"group\":\"web\"}]", "ok []"},
       "Agent '1' not found\n", "", 0},
      {"known agent without rows, json", {"-j", "-S", "-i", "1"}, {"ok [{\"group\":\"web\"}]", "ok []"}, "{}\n", "",
       0},
      {"known agent without rows, show", {"-s", "-i", "1"}, {"ok [{\"group\":\"web\"}]", "ok []"}, "", "", 0},
      {"group id as text", {"-c", "-g", "web"}, {"ok [{\"id\":\"3\"}]"}, "", "error parsing group ID: ", 1},
  };
  for (const OddReplyCase& c : cases) {
    TempDir home;
    FakeDaemon daemon(home.path());
    ProcessResult result = RunAgainst(daemon, home, c.replies, c.args);
    EXPECT_EQ(result.out, c.out) << c.what;
    // An empty prefix means standard error must be wholly empty, not merely start with nothing.
    if (c.err_prefix.empty()) {
      EXPECT_EQ(result.err, "") << c.what;
    } else {
      // rfind from position 0 returns 0 only when err starts with the prefix, so this is a
      // starts-with check.
      EXPECT_EQ(result.err.rfind(c.err_prefix, 0), 0u) << c.what << ": " << result.err;
      // The first newline must be the last character, which holds only for exactly one line ending
      // in a newline.
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.what << ": one line expected";
    }
    EXPECT_EQ(result.status, c.status) << c.what;
  }
}

TEST(ReportOddRepliesTest, GroupListingSendsItsTwoStatementsInOrder) {
  TempDir home;
  FakeDaemon daemon(home.path());
  ProcessResult result = RunAgainst(daemon, home, {"ok [{\"name\":\"web\",\"agent_count\":3}]",
                                                   "ok [{\"id\":4},{\"id\":5}]"},
                                    {"-l"});
  EXPECT_EQ(result.out, "Groups (1):\n  web (3)\nUnassigned agents: 2.\n");
  // Both statements must go over a single connection, in the order groups first, then unassigned
  // agents.
  EXPECT_EQ(daemon.Requests(), (std::vector<std::string>{kGroupsStatement, kUnassignedStatement}));
  EXPECT_EQ(daemon.Connections(), 1);
}

// The encoded frame is written in three pieces, cut at offsets 2 and 7, so the client has to keep
// reading until the whole header and the whole body have arrived before it parses.
TEST(ReportOddRepliesTest, SplitFramesAreAssembled) {
  TempDir home;
  FakeDaemon daemon(home.path());
  std::string body = "ok [{\"name\":\"split\",\"agent_count\":7}]";
  std::string frame = agent::EncodeFrame(body);
  daemon.ReplyRaw({frame.substr(0, 2), frame.substr(2, 5), frame.substr(7)});
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = home.path();
  ProcessResult result = RunProcess(GroupsBinary(), {"-l"}, options);
  EXPECT_EQ(result.out, "Groups (1):\n  split (7)\nUnassigned agents: 0.\n");
  EXPECT_EQ(result.status, 0);
}

// The daemon closes without sending anything, so the header read hits end of file and the tool
// reports it under the "API error:" prefix.
TEST(ReportOddRepliesTest, ClosedConnectionIsAnError) {
  TempDir home;
  FakeDaemon daemon(home.path());
  daemon.CloseWithoutReply();
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = home.path();
  ProcessResult result = RunProcess(GroupsBinary(), {"-l"}, options);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "API error: error reading response header: EOF\n");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace kestrelon::testing
