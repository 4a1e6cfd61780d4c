// kestrelon-groups -r -g <group> and DeleteGroups: the row and the shared
// directory go, members are reported, everything else stays; every failure
// is printed on standard output with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/agent/operations.h"
#include "src/agent/statements.h"
#include "tests/support/client_log_fixture.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/group_installation.h"

namespace kestrelon::testing {
namespace {

// The exact request texts the fake daemon must see for group web: the existence lookup is sent
// first and the delete statement last.
const char kExistenceQuery[] = "global sql SELECT id FROM `group` WHERE name='web'";
const char kDeleteStatement[] = "global sql DELETE FROM `group` WHERE name='web'";

// The sorted group names as the daemon's reply text, read straight from the database.
std::string GroupRows(GroupInstallation& installation) {
  return installation.dbd().Exec("SELECT name FROM `group` ORDER BY name");
}

// Agent 1 belongs only to web, 12 to web and db, 30 only to db, and the agent rows' own group
// column holds web, web and db; deleting web thus affects 001 and 012, and deleting db affects 012
// and 030.
void SeedFleet(GroupInstallation& installation) {
  installation.dbd().Seed({
      "INSERT INTO `group` (id, name) VALUES (1, 'web'), (2, 'db')",
      "INSERT INTO agent (id, name, register_ip, `group`, sync_status) VALUES "
      "(1, 'one', 'any', 'web', 'synced'), (12, 'twelve', 'any', 'web', 'synced'), "
      "(30, 'thirty', 'any', 'db', 'synced')",
      "INSERT INTO belongs (id_agent, id_group) VALUES (1, 1), (12, 1), (12, 2), (30, 2)",
  });
}

TEST(DeleteGroupE2E, DeletesRowAndDirectoryAndReportsMembers) {
  GroupInstallation installation;
  SeedFleet(installation);
  MakeDirs(installation.Path("etc/shared/web/sub"));
  WriteFile(installation.Path("etc/shared/web/agent.conf"), "conf");
  WriteFile(installation.Path("etc/shared/web/sub/file"), "x");
  MakeDirs(installation.Path("queue/agent-groups"));
  WriteFile(installation.Path("queue/agent-groups/web"), "");
  WriteFile(installation.Path("queue/agent-groups/001"), "web");
  WriteFile(installation.Path("queue/agent-groups/012"), "web");

  ProcessResult result = installation.Run({"-r", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Member ids show padded to three digits inside one bracket pair, separated by a space.
  EXPECT_EQ(result.out, "Group web removed.\nAffected agents: [001 012].\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(GroupRows(installation), R"(ok [{"name":"db"}])");
  // The whole shared directory goes, its subdirectory and files included.
  EXPECT_FALSE(PathExists(installation.Path("etc/shared/web")));
  // Nothing else is touched: the group file and every member's file stay.
  EXPECT_TRUE(Inspect(installation.Path("queue/agent-groups/web")).is_regular);
  EXPECT_EQ(ReadFile(installation.Path("queue/agent-groups/001")), "web");
  EXPECT_EQ(ReadFile(installation.Path("queue/agent-groups/012")), "web");
  // Agent 12's own group column still reads web: the deletion does not reassign members.
  EXPECT_EQ(installation.dbd().Exec("SELECT `group` FROM agent WHERE id=12"), R"(ok [{"group":"web"}])");
}

TEST(DeleteGroupE2E, GroupWithoutMembersOrDirectory) {
  GroupInstallation installation;
  SeedFleet(installation);
  installation.dbd().Seed({"INSERT INTO `group` (name) VALUES ('empty')"});
  // A group with no belongs rows and no shared directory: the missing directory is no error, and
  // the member line reads "No affected agents.".
  ProcessResult result = installation.Run({"-r", "-g", "empty", "-q"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Group empty removed.\nNo affected agents.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(GroupRows(installation), R"(ok [{"name":"db"},{"name":"web"}])");
}

TEST(DeleteGroupE2E, MissingGroupIsReportedOnStandardOutput) {
  GroupInstallation installation;
  SeedFleet(installation);
  MakeDirs(installation.Path("etc/shared/ghost"));
  WriteFile(installation.Path("etc/shared/ghost/agent.conf"), "conf");
  ProcessResult result = installation.Run({"-r", "-g", "ghost", "-q"});
  // The missing group is an error with code 1710, printed on standard output while the status
  // stays 0.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Error 1710 - The group does not exist\n");
  EXPECT_EQ(result.err, "");
  // A directory without a row is not the deletion's business.
  EXPECT_EQ(ReadFile(installation.Path("etc/shared/ghost/agent.conf")), "conf");
}

TEST(DeleteGroupE2E, InvalidNameIsReportedBeforeAnyRequest) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  MakeDirs(installation.Path("etc/x"));
  ProcessResult result = installation.Run({"-r", "-g", "../x", "-q"});
  // The refusal comes before any connection, as the empty request list shows, and unlike creation
  // it carries no "Error: " prefix.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "invalid group name '../x': only alphanumeric characters, hyphens, and underscores are allowed\n");
  EXPECT_TRUE(daemon.Requests().empty());
  // etc/x, which "../x" would reach from etc/shared, is left in place.
  EXPECT_TRUE(PathExists(installation.Path("etc/x")));
}

TEST(DeleteGroupE2E, PromptAnswers) {
  GroupInstallation installation;
  SeedFleet(installation);
  const std::string prompt = "Do you want to remove the 'db' group? [y/N]: ";
  // Upper case, "yes", a blank line, end of input and bare spaces all cancel, and none of these
  // runs changes the rows.
  for (const char* answer : {"Y\n", "yes\n", "n\n", "\n", "", "  \n"}) {
    ProcessResult result = installation.Run({"-r", "-g", "db"}, std::string(answer));
    EXPECT_EQ(result.status, 0) << answer;
    EXPECT_EQ(result.out, prompt + "Cancelled.\n") << answer;
  }
  EXPECT_EQ(GroupRows(installation), R"(ok [{"name":"db"},{"name":"web"}])");

  ProcessResult confirmed = installation.Run({"-r", "-g", "db"}, std::string("y please\n"));
  EXPECT_EQ(confirmed.status, 0) << confirmed.err;
  // Removing web afterwards still reports 012, as agent 12 also belongs to web.
  EXPECT_EQ(confirmed.out, prompt + "Group db removed.\nAffected agents: [012 030].\n");
  ProcessResult plain_y = installation.Run({"-r", "-g", "web"}, std::string("y\n"));
  EXPECT_EQ(plain_y.out, "Do you want to remove the 'web' group? [y/N]: Group web removed.\nAffected agents: [001 012].\n");
  // With -q, app is removed without a prompt, the waiting "n" is never read, and the table ends
  // empty.
  installation.dbd().Seed({"INSERT INTO `group` (name) VALUES ('app')"});
  ProcessResult quiet = installation.Run({"-r", "-g", "app", "-q"}, std::string("n\n"));
  EXPECT_EQ(quiet.out, "Group app removed.\nNo affected agents.\n");
  EXPECT_EQ(GroupRows(installation), "ok []");
}

// Failures of the existence query end the deletion before the delete
// statement; each is printed on standard output and the status is 0.
TEST(DeleteGroupE2E, ExistenceQueryFailures) {
  struct Case {
    const char* reply;  // nullptr: the connection closes without a reply
    const char* out_prefix;
  } cases[] = {
      {"err 1 - disk I/O error", "API error when checking group: Error 1 - disk I/O error\n"},
      {nullptr, "API error when checking group: "},
      {"ok", "error parsing group check response: "},
      {R"(ok [{"id":"1"}])", "error parsing group check response: "},
      {"ok []", "Error 1710 - The group does not exist\n"},
      {"ok null", "Error 1710 - The group does not exist\n"},
  };
  for (const Case& c : cases) {
    std::string label = c.reply != nullptr ? c.reply : "(closed)";
    // Each case gets a fresh tree and a fake daemon holding one scripted reply, or none when the
    // connection is closed.
    GroupInstallation installation(GroupInstallation::Daemon::kNone);
    FakeDaemon daemon(installation.home());
    if (c.reply != nullptr) {
      daemon.Reply(c.reply);
    } else {
      daemon.CloseWithoutReply();
    }
    MakeDirs(installation.Path("etc/shared/web"));
    ProcessResult result = installation.Run({"-r", "-g", "web", "-q"});
    EXPECT_EQ(result.status, 0) << label;
    // Only the prefix is fixed where the detail comes from the failed connection or parse;
    // counting newlines proves exactly one line is printed.
    EXPECT_EQ(result.out.rfind(c.out_prefix, 0), 0u) << label << ": " << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << label;
    EXPECT_EQ(result.err, "") << label;
    // Only the existence query is sent, and the directory stays: "ok []" and "ok null" both mean
    // no such group, while a bare "ok" or an id given as a string fails to parse.
    EXPECT_EQ(daemon.Requests(), std::vector<std::string>{kExistenceQuery}) << label;
    EXPECT_TRUE(PathExists(installation.Path("etc/shared/web"))) << label;
  }
}

TEST(DeleteGroupE2E, DeleteReplies) {
  struct Case {
    const char* reply;
    const char* out;
    bool directory_removed;
  } cases[] = {
      {"ok", "Group web removed.\nAffected agents: [001 012].\n", true},
      {"ok []", "Group web removed.\nAffected agents: [001 012].\n", true},
      {R"(ok [{"x":1}])", "API error: [{\"x\":1}]\n", false},
      {"err 19 - constraint failed", "API error when deleting group: Error 19 - constraint failed\n", false},
  };
  for (const Case& c : cases) {
    GroupInstallation installation(GroupInstallation::Daemon::kNone);
    FakeDaemon daemon(installation.home());
    // The replies are used in order: the existence query finds id 1, the member listing returns
    // agents 1 and 12, and the case's reply answers the delete statement.
    daemon.Reply(R"(ok [{"id":1}])");
    daemon.Reply(R"(ok [{"id":1,"name":"one"},{"id":12,"name":"twelve"}])");
    daemon.Reply(c.reply);
    MakeDirs(installation.Path("etc/shared/web"));
    ProcessResult result = installation.Run({"-r", "-g", "web", "-q"});
    EXPECT_EQ(result.status, 0) << c.reply;
    // Only "ok" and "ok []" count as success; any other ok payload is printed as an API error with
    // the payload, and an err reply gets the deleting prefix.
    EXPECT_EQ(result.out, c.out) << c.reply;
    EXPECT_EQ(result.err, "") << c.reply;
    // The three requests in order, the member query built by agent::statements::AgentsInGroup.
    EXPECT_EQ(daemon.Requests(),
              (std::vector<std::string>{kExistenceQuery, agent::statements::AgentsInGroup("web"), kDeleteStatement}))
        << c.reply;
    // The directory is removed only after an accepted delete reply.
    EXPECT_EQ(PathExists(installation.Path("etc/shared/web")), !c.directory_removed) << c.reply;
  }
}

// A failed member listing is not fatal: the delete still goes out as the third request and the
// output reports no affected agents.
TEST(DeleteGroupE2E, FailedMemberListingStillDeletes) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  daemon.Reply(R"(ok [{"id":1}])");
  daemon.Reply("err 5 - database is locked");
  daemon.Reply("ok");
  ProcessResult result = installation.Run({"-r", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Group web removed.\nNo affected agents.\n");
  EXPECT_EQ(daemon.Requests().size(), 3u);
}

// In-process: the package-level DeleteGroups on the process-wide client,
// with a log sink installed to see what it logs.
class DeleteGroupsTest : public ClientLogTest {
 protected:
  // The base SetUp runs first so that the log sink is installed before the fake daemon starts;
  // home_ and the log helpers come from ClientLogTest.
  void SetUp() override {
    ClientLogTest::SetUp();
    daemon_ = &StartFakeDaemon();
  }
  FakeDaemon* daemon_ = nullptr;
};

// An empty list returns success with no response, opens no connection and logs nothing.
TEST_F(DeleteGroupsTest, EmptyListDoesNothing) {
  auto result = agent::DeleteGroups({});
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().has_value());
  EXPECT_EQ(daemon_->Connections(), 0);
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(DeleteGroupsTest, OnlyTheFirstNameIsDeleted) {
  daemon_->Reply(R"(ok [{"id":4}])");
  daemon_->Reply(R"(ok [{"id":7,"name":"seven"}])");
  daemon_->Reply("ok");
  MakeDirs(home_.Join("etc/shared/web"));
  // Only the first name is processed, so db gets no request and three requests are sent in all.
  auto result = agent::DeleteGroups({"web", "db"});
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_TRUE(result.value().has_value());
  const agent::GroupResponse& response = *result.value();
  // One group is counted, and member id 7 from the listing appears padded as 007 in
  // AffectedAgents.
  EXPECT_EQ(response.TotalAffectedItems, 1);
  EXPECT_EQ(response.Message, "Group deleted successfully");
  ASSERT_TRUE(response.FailedItems.has_value());
  EXPECT_TRUE(response.FailedItems->empty());
  ASSERT_TRUE(response.AffectedItems.has_value());
  ASSERT_EQ(response.AffectedItems->size(), 1u);
  EXPECT_EQ(response.AffectedItems->front().Name, "web");
  EXPECT_EQ(response.AffectedItems->front().Count, 0);
  EXPECT_EQ(response.AffectedItems->front().AffectedAgents, (std::vector<std::string>{"007"}));
  EXPECT_EQ(daemon_->Requests().size(), 3u);
  std::string directory = home_.Join("etc/shared/web");
  EXPECT_FALSE(PathExists(directory));
  // These lines must appear in this order, with other lines allowed between them: the start, the
  // check, the delete, its reply, the directory removal and the success line.
  EXPECT_TRUE(LoggedInOrder({"Deleting group: web",
                             std::string("DEBUG: Checking if group exists: ") + kExistenceQuery,
                             std::string("DEBUG: Executing delete query: ") + kDeleteStatement, "Response: ok",
                             "DEBUG: Removing group directory: " + directory, "Group web deleted successfully"}))
      << LogText();
}

TEST_F(DeleteGroupsTest, MissingGroupIsLoggedByBothLayers) {
  daemon_->Reply("ok []");
  auto result = agent::DeleteGroups({"web"});
  // The missing group is an error, but not a validation error.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Error 1710 - The group does not exist");
  EXPECT_FALSE(result.error().IsValidation());
  std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(LoggedInOrder({"Deleting group: web",
                             std::string("DEBUG: Checking if group exists: ") + kExistenceQuery,
                             "ERROR [1710]: The group does not exist", "ERROR [1710]: The group does not exist"}))
      << LogText();
  // Exactly two copies of the 1710 line, so neither layer may drop its line or log it more than
  // once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR [1710]: The group does not exist"), 2);
}

}  // namespace
}  // namespace kestrelon::testing
