// kestrelon-groups -r -i <id> [-g <group>], RemoveAgentFromGroup,
// RemoveAgentFromGroups and UnsetSingleGroupAgent: the new current group by
// its three rules, the per-agent group file written or deleted, the walk
// over every group that goes on past a failed removal.
#include <signal.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/agent/api_client.h"
#include "src/agent/operations.h"
#include "src/agent/statements.h"
#include "src/core/agent.h"
#include "tests/support/agent_fleet.h"
#include "tests/support/client_log_fixture.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/group_installation.h"
#include "tests/support/process.h"

namespace kestrelon::testing {
namespace {

// Groups web (1), db (2), mail (3); "ghost" names no group.
const std::vector<FleetAgent> kFleet = {
    {1, "web", {"web", "db"}},
    {2, "db", {"web", "db"}},
    {3, "default", {"web", "db"}},
    {4, "web", {"web"}},
    {5, "web", {"web", "db", "mail"}},
    {6, "ghost", {}},
    {7, "default", {}},
    {8, std::nullopt, {}},
};

// The observable state of one agent: its memberships in belongs, the group column of its agent
// row, and the content of its per-agent file, nullopt when that file is absent. The defaulted ==
// lets a whole FleetState be compared in one expression.
struct AgentState {
  std::vector<std::string> memberships;
  std::string column;
  std::optional<std::string> file;
  bool operator==(const AgentState&) const = default;
};
using FleetState = std::map<int, AgentState>;

// Left-pads the ID with zeros to at least three digits, the form of the per-agent file names: 1
// gives "001", 42 gives "042", and 1234 stays "1234".
std::string FileName(int id) {
  std::string name = std::to_string(id);
  return std::string(name.size() < 3 ? 3 - name.size() : 0, '0') + name;
}

// Reads all eight agents of kFleet from the database and the file tree. Keying by ID lets a test
// overwrite the entry of the one agent it expects to change and still compare every other agent,
// so a stray change to a neighbour fails too.
FleetState StateOf(GroupInstallation& installation) {
  FleetState state;
  for (const FleetAgent& agent : kFleet) {
    state[agent.id] = {MembershipsOf(installation.dbd(), agent.id), GroupColumnOf(installation.dbd(), agent.id),
                       AgentFileOf(installation, FileName(agent.id))};
  }
  return state;
}

// Every agent gets a file; agent 2's is stale, to show that it is rewritten.
void SeedRemovalFleet(GroupInstallation& installation) {
  SeedFleet(installation.dbd(), {"web", "db", "mail"}, kFleet);
  MakeDirs(installation.Path("queue/agent-groups"));
  for (const FleetAgent& agent : kFleet) {
    // Every file starts with content that names no group, so both a rewrite and a deletion show up
    // in StateOf.
    WriteFile(installation.Path("queue/agent-groups/" + FileName(agent.id)), agent.id == 2 ? "stale" : "old");
  }
}

// The first group the daemon lists for the agent, as the removal reads them.
std::string FirstRemainingGroup(GroupInstallation& installation, const std::string& agent_id) {
  // Uses the tool's own statement, so the expected group follows whatever row order that statement
  // yields rather than a hard-coded one. Exec takes bare SQL, hence the stripped "global sql "
  // prefix.
  std::string statement = agent::statements::RemainingGroupNames(agent_id);
  std::string reply = installation.dbd().Exec(statement.substr(std::string("global sql ").size()));
  size_t start = reply.find("\"name\":\"");
  if (start == std::string::npos) return "<none>";
  // Skips the eight characters of "name":" to land on the value, which ends at the next double
  // quote.
  start += 8;
  return reply.substr(start, reply.find('"', start) - start);
}

// Single-group removal through the binary, with one fresh installation per case.
TEST(UnsetGroupE2E, OneGroup) {
  struct Case {
    std::string id;
    std::string group;
    int agent;
    std::string out;
    std::optional<AgentState> after;  // nullopt: nothing changes
  } cases[] = {
      // Leaving the current group: the first remaining group follows.
      {"1", "web", 1, "Agent '1' removed from 'web' Agent reassigned to group default.\n", AgentState{{"db"}, "db", "db"}},
      // Leaving another group: the current group stays; the file is rewritten.
      {"2", "web", 2, "Agent '2' removed from 'web' Agent reassigned to group default.\n", AgentState{{"db"}, "db", "db"}},
      // Current group default: it stays, so the file goes.
      {"3", "db", 3, "Agent '3' removed from 'db' Agent reassigned to group default.\n",
       AgentState{{"web"}, "default", std::nullopt}},
      // The only group: default, file deleted, no suffix for one group.
      {"4", "web", 4, "Agent '4' removed from 'web'\n", AgentState{{}, "default", std::nullopt}},
      // The ID as typed reaches the statements and the file name alike.
      {"001", "web", 1, "Agent '001' removed from 'web' Agent reassigned to group default.\n",
       AgentState{{"db"}, "db", "db"}},
      // A group that no row carries (listed from the agent's column): default, belongs untouched.
      {"6", "ghost", 6, "Agent '6' removed from 'ghost'\n", AgentState{{}, "default", std::nullopt}},
      // Groups the agent is not in: a message, nothing changes.
      {"1", "mail", 1, "Agent '1' is not in group 'mail'\n", std::nullopt},
      {"1", "nosuch", 1, "Agent '1' is not in group 'nosuch'\n", std::nullopt},
      {"1", "Web", 1, "Agent '1' is not in group 'Web'\n", std::nullopt},
  };
  // The "Web" case shows that group names match case-sensitively; "001" shows that a padded ID
  // finds agent 1 and names file 001.
  for (const Case& c : cases) {
    std::string label = c.id + " " + c.group;
    GroupInstallation installation;
    SeedRemovalFleet(installation);
    // The expected state starts as the seeded one, so for a nullopt case the whole fleet, files
    // included, must come out unchanged.
    FleetState expected = StateOf(installation);
    if (c.after) expected[c.agent] = *c.after;

    // -q skips the confirmation prompt that PromptsCancelAndConfirm exercises. Every case, even a
    // refusal, exits 0 with nothing on stderr.
    ProcessResult result = installation.Run({"-r", "-q", "-i", c.id, "-g", c.group});
    EXPECT_EQ(result.status, 0) << label << result.err;
    EXPECT_EQ(result.out, c.out) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_TRUE(StateOf(installation) == expected) << label;
  }
}

// Agent 5 leaves web, its current group, and keeps db and mail. With more than one group left, the
// output still carries no reassignment suffix.
TEST(UnsetGroupE2E, ThreeGroupsTakeTheFirstRemainingWithoutSuffix) {
  GroupInstallation installation;
  SeedRemovalFleet(installation);
  ProcessResult result = installation.Run({"-r", "-q", "-i", "5", "-g", "web"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Agent '5' removed from 'web'\n");
  EXPECT_EQ(MembershipsOf(installation.dbd(), 5), (std::vector<std::string>{"db", "mail"}));
  // The new current group is whatever the remaining-groups statement lists first, checked in both
  // the column and file 005.
  std::string first = FirstRemainingGroup(installation, "5");
  EXPECT_EQ(GroupColumnOf(installation.dbd(), 5), first);
  EXPECT_EQ(AgentFileOf(installation, "005"), first);
}

// Removal from every group. Each case prints the removal sentence except agent 8, which has no
// group at all.
TEST(UnsetGroupE2E, AllGroups) {
  struct Case {
    std::string id;
    int agent;
    std::string out;
    std::optional<AgentState> after;
  } cases[] = {
      {"1", 1, "Agent '1' removed from '[web db]'. Agent reassigned to group default.\n",
       AgentState{{}, "default", std::nullopt}},
      {"3", 3, "Agent '3' removed from '[web db]'. Agent reassigned to group default.\n",
       AgentState{{}, "default", std::nullopt}},
      {"6", 6, "Agent '6' removed from '[ghost]'. Agent reassigned to group default.\n",
       AgentState{{}, "default", std::nullopt}},
      // Listed only in default: skipped, so nothing is left, yet the sentence is the removal's.
      {"7", 7, "Agent '7' removed from '[]'. Agent reassigned to group default.\n", std::nullopt},
      // In no group at all.
      {"8", 8, "Agent '8' is only assigned to group default.\n", std::nullopt},
  };
  for (const Case& c : cases) {
    GroupInstallation installation;
    SeedRemovalFleet(installation);
    FleetState expected = StateOf(installation);
    if (c.after) expected[c.agent] = *c.after;

    // Without -g the tool walks all of the agent's groups.
    ProcessResult result = installation.Run({"-r", "-q", "-i", c.id});
    EXPECT_EQ(result.status, 0) << c.id << result.err;
    EXPECT_EQ(result.out, c.out) << c.id;
    EXPECT_EQ(result.err, "") << c.id;
    EXPECT_TRUE(StateOf(installation) == expected) << c.id;
  }
}

// ID 99 is in no row, so both forms stop at the lookup with exit 1, the error on stderr and
// nothing on stdout. The state is compared once, after both runs.
TEST(UnsetGroupE2E, MissingAgentChangesNothing) {
  GroupInstallation installation;
  SeedRemovalFleet(installation);
  FleetState before = StateOf(installation);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-r", "-q", "-i", "99", "-g", "web"},
                                               std::vector<std::string>{"-r", "-q", "-i", "99"}}) {
    ProcessResult result = installation.Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "agent not found: 99\n");
  }
  EXPECT_TRUE(StateOf(installation) == before);
}

TEST(UnsetGroupE2E, PromptsCancelAndConfirm) {
  GroupInstallation installation;
  SeedRemovalFleet(installation);
  FleetState before = StateOf(installation);
  const std::string one = "Do you want to delete the group 'web' of agent '4'? [y/N]: ";
  const std::string all = "Do you want to delete all groups of agent '4'? [y/N]: ";
  // Only a lowercase y confirms. "n", an uppercase "Y" and an empty line all print Cancelled., for
  // both the single-group and the all-groups prompt.
  for (const char* answer : {"n\n", "Y\n", "\n"}) {
    EXPECT_EQ(installation.Run({"-r", "-i", "4", "-g", "web"}, std::string(answer)).out, one + "Cancelled.\n");
    EXPECT_EQ(installation.Run({"-r", "-i", "4"}, std::string(answer)).out, all + "Cancelled.\n");
  }
  // Six cancelled runs must leave the fleet exactly as seeded.
  EXPECT_TRUE(StateOf(installation) == before);

  // Agent 4 is in web only, so the confirmed walk leaves its column at default.
  ProcessResult confirmed = installation.Run({"-r", "-i", "4"}, std::string("y\n"));
  EXPECT_EQ(confirmed.status, 0) << confirmed.err;
  EXPECT_EQ(confirmed.out, all + "Agent '4' removed from '[web]'. Agent reassigned to group default.\n");
  EXPECT_EQ(GroupColumnOf(installation.dbd(), 4), "default");
}

// No reply is scripted on the fake daemon. The zero connection count shows that the prompt comes
// before any contact with the daemon, so an interrupt there leaves nothing half done.
TEST(UnsetGroupE2E, InterruptAtThePromptChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string prompt;
  } cases[] = {
      {{"-r", "-i", "1", "-g", "web"}, "Do you want to delete the group 'web' of agent '1'? [y/N]: "},
      {{"-r", "-i", "1"}, "Do you want to delete all groups of agent '1'? [y/N]: "},
  };
  for (const Case& c : cases) {
    GroupInstallation installation(GroupInstallation::Daemon::kNone);
    FakeDaemon daemon(installation.home());
    ProcessOptions options;
    // Points the background tool at this installation, the home the fake daemon was started on.
    options.env["KESTRELON_HOME"] = installation.home();
    BackgroundProcess tool(GroupsBinary(), c.args, options);
    // Waiting for the prompt makes SIGINT arrive while the tool waits for the answer, not before
    // it has asked.
    ASSERT_TRUE(tool.WaitForStdout(c.prompt)) << c.prompt;
    tool.Signal(SIGINT);
    ProcessResult result = tool.Finish();
    // On the interrupt the tool ends the prompt line with a newline, exits 1 and reports the
    // interrupt on stderr.
    EXPECT_EQ(result.status, 1) << c.prompt;
    EXPECT_EQ(result.out, c.prompt + "\n");
    EXPECT_EQ(result.err, "interrupted by user\n");
    EXPECT_EQ(daemon.Connections(), 0) << c.prompt;
  }
}

// The statements of one RemoveAgentFromGroup of agent "1" from a group with
// the given ID, in the order they go out.
std::vector<std::string> RemovalStatements(const std::string& id, const std::string& group, int64_t group_id,
                                           const std::string& new_group) {
  // Seven statements: the current group, the memberships, the group's ID, the deletion, the
  // remaining groups, the update and the re-read that verifies it. The group ID goes in unquoted;
  // for id "1", group "db" and ID 2, the deletion reads DELETE FROM belongs WHERE id_agent='1' AND
  // id_group=2.
  return {
      "global sql SELECT `group` FROM agent WHERE id='" + id + "'",
      "global sql SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = "
      "b.id_agent LEFT JOIN `group` g ON b.id_group = g.id WHERE a.id = '" + id + "' GROUP BY a.id",
      "global sql SELECT id FROM `group` WHERE name='" + group + "'",
      "global sql DELETE FROM belongs WHERE id_agent='" + id + "' AND id_group=" + std::to_string(group_id),
      "global sql SELECT g.name FROM `group` g JOIN belongs b ON g.id = b.id_group WHERE b.id_agent='" + id + "'",
      "global sql UPDATE agent SET `group`='" + new_group + "' WHERE id='" + id + "'",
      "global sql SELECT `group` FROM agent WHERE id='" + id + "'",
  };
}

// Replies for a removal that succeeds: current group, memberships, group ID,
// the deletion, the remaining groups, the update and the verification.
void ScriptRemoval(FakeDaemon& daemon, const std::string& current, const std::string& memberships, int64_t group_id,
                   const std::string& remaining_rows, const std::string& new_group) {
  // The seven replies come in the order of RemovalStatements. remaining_rows is raw JSON after "ok
  // ", so a test can pass "[]" or "null" for no remaining groups. new_group must equal what the
  // update sets, or the verification fails, as FailureAtEachStatement shows.
  daemon.Reply(R"(ok [{"group":")" + current + R"("}])");
  daemon.Reply(R"(ok [{"id":1,"name":"one","group_names":")" + memberships + R"("}])");
  daemon.Reply(R"(ok [{"id":)" + std::to_string(group_id) + "}]");
  daemon.Reply("ok");
  daemon.Reply("ok " + remaining_rows);
  daemon.Reply("ok");
  daemon.Reply(R"(ok [{"group":")" + new_group + R"("}])");
}

// Agent 1 is in web, default and db. Default is skipped without a statement, leaving web fails at
// its first statement, and db is removed in full. The failure is printed to stdout as its own
// line, and the summary names only db.
TEST(UnsetGroupE2E, FailedRemovalInTheWalkIsReportedAndTheWalkGoesOn) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  MakeDirs(installation.Path("queue/agent-groups"));
  WriteFile(installation.Path("queue/agent-groups/001"), "old");
  // The lookup: current web, groups web, default and db.
  daemon.Reply(R"(ok [{"group":"web"}])");
  daemon.Reply(R"(ok [{"id":1,"name":"one","group_names":"web,default,db"}])");
  // Answers the first statement of the removal from web.
  daemon.Reply("err 5 - database is locked");  // leaving web fails at once
  // Removing db, ID 2, leaves web and default. Web is still current, so it is kept and written to
  // the file.
  ScriptRemoval(daemon, "web", "web,default,db", 2, R"([{"name":"web"},{"name":"default"}])", "web");

  ProcessResult result = installation.Run({"-r", "-q", "-i", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Error removing agent 1 from group web: Error 5 - database is locked\n"
            "Agent '1' removed from '[db]'. Agent reassigned to group default.\n");
  EXPECT_EQ(result.err, "");
  std::vector<std::string> expected = {
      "global sql SELECT `group` FROM agent WHERE id='1'",
      RemovalStatements("1", "", 0, "")[1],
      "global sql SELECT `group` FROM agent WHERE id='1'",
  };
  // After the single failed statement for web, the seven statements for db follow in full.
  for (const std::string& statement : RemovalStatements("1", "db", 2, "web")) expected.push_back(statement);
  EXPECT_EQ(daemon.Requests(), expected);
  EXPECT_EQ(daemon.Connections(), 1);  // the walk uses the process-wide client only
  // The old file now names the kept current group.
  EXPECT_EQ(ReadFile(installation.Path("queue/agent-groups/001")), "web");
}

// The database answers for an ID that would lead the file out of its
// directory; neither the deletion nor the write reaches outside.
TEST(UnsetGroupE2E, CraftedIdNeverLeavesTheAgentGroupsDirectory) {
  // The two cases reach the two file steps. No remaining group means default and a deletion; a
  // remaining web means a write. Taken from queue/agent-groups, the ID ../../victim would name
  // home/victim.
  struct Case {
    const char* remaining;
    const char* new_group;
  } cases[] = {{"[]", "default"}, {R"([{"name":"web"}])", "web"}};
  for (const Case& c : cases) {
    GroupInstallation installation(GroupInstallation::Daemon::kNone);
    FakeDaemon daemon(installation.home());
    MakeDirs(installation.Path("queue/agent-groups"));
    WriteFile(installation.Path("victim"), "keep");
    daemon.Reply(R"(ok [{"group":"db"}])");
    daemon.Reply(R"(ok [{"id":7,"group_names":"web,db"}])");
    ScriptRemoval(daemon, "db", "web,db", 2, c.remaining, c.new_group);
    ProcessResult result = installation.Run({"-r", "-q", "-i", "../../victim", "-g", "db"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Agent '../../victim' removed from 'db' Agent reassigned to group default.\n");
    EXPECT_EQ(ReadFile(installation.Path("victim")), "keep") << c.new_group;
    // Nine requests are the two lookups plus all seven removal statements. So the database side
    // completes, and only the file step leaves victim alone.
    EXPECT_EQ(daemon.Requests().size(), 9u) << c.new_group;
  }
}

// In-process: the operations on clients of their own, with the log sink.
class RemoveAgentFromGroupTest : public ClientLogTest {};

// A success counts one item in the total, with AffectedItems present but empty and FailedItems
// present. The log pairs each statement with a DEBUG line naming it and ends with the success line
// that carries the new group.
TEST_F(RemoveAgentFromGroupTest, StatementsAndLogLinesInOrder) {
  FakeDaemon& daemon = StartFakeDaemon();
  ScriptRemoval(daemon, "web", "web,db", 1, R"([{"name":"db"}])", "db");
  agent::APIClient client = agent::NewAPIClient();
  auto result = client.RemoveAgentFromGroup("1", "web");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value().TotalAffectedItems, 1);
  ASSERT_TRUE(result.value().AffectedItems.has_value());
  EXPECT_TRUE(result.value().AffectedItems->empty());
  ASSERT_TRUE(result.value().FailedItems.has_value());
  std::vector<std::string> statements = RemovalStatements("1", "web", 1, "db");
  EXPECT_EQ(daemon.Requests(), statements);
  EXPECT_TRUE(LoggedInOrder({
      "DEBUG: Getting agent by ID: 1",
      "DEBUG: Getting agent's current group: " + statements[0],
      "DEBUG: Agent 1 current group from agent table: web",
      "DEBUG: Getting agent's groups from belongs table: " + statements[1],
      "DEBUG: Agent 1 groups from belongs table: [web db]",
      "DEBUG: Querying group ID: " + statements[2],
      "Removing agent 1 from group web",
      "DEBUG: Removing from belongs table: " + statements[3],
      "DEBUG: Getting remaining groups: " + statements[4],
      "DEBUG: Setting to first remaining group: db",
      "DEBUG: Updating agent table: " + statements[5],
      "DEBUG: Verifying agent group update: " + statements[6],
      "Successfully removed agent 1 from group web, new group: db",
  })) << LogText();
}

// The three rules. A removed current group gives the first remaining group. A current group that
// is still listed, or default, is kept. No remaining group, whether [] or null, gives default.
// Default deletes the file; any other group writes its name.
TEST_F(RemoveAgentFromGroupTest, NewGroupRules) {
  struct Case {
    std::string current;
    std::string remaining;
    std::string new_group;
    std::string logged;
  } cases[] = {
      {"web", R"([{"name":"mail"},{"name":"db"}])", "mail", "DEBUG: Setting to first remaining group: mail"},
      {"db", R"([{"name":"mail"},{"name":"db"}])", "db", "DEBUG: Keeping current group: db"},
      {"default", R"([{"name":"db"}])", "default", "DEBUG: Keeping current group: default"},
      {"web", "[]", "default", "DEBUG: No remaining groups, setting to default"},
      {"db", "null", "default", "DEBUG: No remaining groups, setting to default"},
  };
  // The directory is created once. Each case rewrites 001 to "old", so its deletion or write
  // shows.
  MakeDirs(home_.Join("queue/agent-groups"));
  for (const Case& c : cases) {
    WriteFile(AgentFile("001"), "old");
    FakeDaemon& daemon = StartFakeDaemon();
    ScriptRemoval(daemon, c.current, "web,db", 1, c.remaining, c.new_group);
    agent::APIClient client = agent::NewAPIClient();
    auto result = client.RemoveAgentFromGroup("001", "web");
    ASSERT_TRUE(result.ok()) << result.error().text();
    // Index 5 is the update, the sixth statement of RemovalStatements.
    EXPECT_EQ(daemon.Requests()[5], "global sql UPDATE agent SET `group`='" + c.new_group + "' WHERE id='001'");
    EXPECT_TRUE(LoggedInOrder({c.logged})) << c.current << " " << c.remaining;
    if (c.new_group == "default") {
      EXPECT_FALSE(PathExists(AgentFile("001"))) << c.current << " " << c.remaining;
    } else {
      EXPECT_EQ(ReadFile(AgentFile("001")), c.new_group);
    }
  }
}

// An empty reply to the group-ID lookup means the group does not exist. The tool skips the
// deletion and the remaining-groups read, updates the agent to default and deletes its file: four
// statements in all, with no verification and no success line.
TEST_F(RemoveAgentFromGroupTest, MissingGroupOnlyMovesTheAgentToDefault) {
  FakeDaemon& daemon = StartFakeDaemon();
  MakeDirs(home_.Join("queue/agent-groups"));
  WriteFile(AgentFile("001"), "web");
  daemon.Reply(R"(ok [{"group":"web"}])");
  daemon.Reply(R"(ok [{"id":1,"group_names":"web"}])");
  daemon.Reply("ok []");
  daemon.Reply("ok");
  agent::APIClient client = agent::NewAPIClient();
  auto result = client.RemoveAgentFromGroup("001", "ghost");
  ASSERT_TRUE(result.ok()) << result.error().text();
  std::vector<std::string> requests = daemon.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2], "global sql SELECT id FROM `group` WHERE name='ghost'");
  EXPECT_EQ(requests[3], "global sql UPDATE agent SET `group`='default' WHERE id='001'");
  EXPECT_FALSE(PathExists(AgentFile("001")));
  EXPECT_TRUE(LoggedInOrder({"Group ghost does not exist, updating agent 001 to default group",
                             "DEBUG: Updating agent to default group: " + requests[3]}))
      << LogText();
  EXPECT_FALSE(LoggedInOrder({"Successfully removed agent 001 from group ghost, new group: default"}));

  // A second time the file is already gone, which is no failure.
  daemon.Reply(R"(ok [{"group":"default"}])");
  // This memberships row has no group_names at all, and the lookup still accepts it.
  daemon.Reply(R"(ok [{"id":1}])");
  daemon.Reply("ok []");
  daemon.Reply("ok");
  ASSERT_TRUE(client.RemoveAgentFromGroup("001", "ghost").ok());
  // No log line reports a failed deletion of the already absent file.
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("failed to remove"), std::string::npos) << line;
}

// A failing statement ends the removal: nothing later is sent and the file
// keeps its content.
TEST_F(RemoveAgentFromGroupTest, FailureAtEachStatement) {
  // failing is the index of the statement whose reply is bad; every earlier statement gets a good
  // reply.
  struct Case {
    size_t failing;
    std::string reply;
    std::string error;
  } cases[] = {
      {0, "err 5 - database is locked", "Error 5 - database is locked"},
      {0, "ok []", "Error 1707 - Agent not found"},
      {0, "ok", "error parsing agent response: "},
      {1, "ok []", "Error 1707 - Agent not found"},
      {1, R"(ok [{"id":"1"}])", "error parsing agent groups response: "},
      {2, R"(ok {"id":1})", "error parsing group response: "},
      {3, "err 5 - database is locked", "Error 5 - database is locked"},
      {4, "ok", "error parsing remaining groups: "},
      {5, "err 8 - attempt to write a readonly database", "Error 8 - attempt to write a readonly database"},
      {6, R"(ok [{"group":"web"}])", "verification failed: agent group is [{web}], expected db"},
      {6, "ok []", "verification failed: agent group is [], expected db"},
      {6, "ok", "error parsing verification result: "},
  };
  // Good replies for statements 0 to 5; the verification reply is always the case's own. The group
  // ID 1 matches the one RemovalStatements uses below.
  const std::vector<std::string> good = {R"(ok [{"group":"web"}])", R"(ok [{"id":1,"group_names":"web,db"}])",
                                         R"(ok [{"id":1}])", "ok", R"(ok [{"name":"db"}])", "ok"};
  std::vector<std::string> statements = RemovalStatements("001", "web", 1, "db");
  MakeDirs(home_.Join("queue/agent-groups"));
  // The file is written once, since no case may touch it. Even in the index 6 cases, where the
  // update was already sent, the call fails before the file step.
  WriteFile(AgentFile("001"), "web");
  for (const Case& c : cases) {
    std::string label = std::to_string(c.failing) + " " + c.reply;
    FakeDaemon& daemon = StartFakeDaemon();
    for (size_t i = 0; i < c.failing; ++i) daemon.Reply(good[i]);
    daemon.Reply(c.reply);
    agent::APIClient client = agent::NewAPIClient();
    auto result = client.RemoveAgentFromGroup("001", "web");
    ASSERT_FALSE(result.ok()) << label;
    // A prefix match, so parse errors may carry details after the colon.
    EXPECT_EQ(result.error().text().rfind(c.error, 0), 0u) << label << ": " << result.error().text();
    // Exactly the statements up to and including the failing one must have been sent.
    EXPECT_EQ(daemon.Requests(), std::vector<std::string>(statements.begin(), statements.begin() + c.failing + 1))
        << label;
    EXPECT_EQ(ReadFile(AgentFile("001")), "web") << label;
  }
  // The 1707 cases log their error with its code, unlike UnsetSingleGroupAgent's own not-found
  // error, which goes unlogged.
  EXPECT_TRUE(LoggedInOrder({"ERROR [1707]: Agent not found"})) << LogText();
}

// Runs against the real daemon, and home_ has no queue/agent-groups directory.
TEST_F(RemoveAgentFromGroupTest, AgainstTheRealDaemon) {
  DbdInstance& dbd = StartRealDaemon();
  SeedFleet(dbd, {"web", "db", "mail"}, {{1, "web", {"web", "db"}}});
  agent::APIClient client = agent::NewAPIClient();

  // A group no row carries: default, belongs untouched.
  ASSERT_TRUE(client.RemoveAgentFromGroup("1", "nosuch").ok());
  EXPECT_EQ(MembershipsOf(dbd, 1), (std::vector<std::string>{"db", "web"}));
  EXPECT_EQ(GroupColumnOf(dbd, 1), "default");

  // An existing group the agent is not in: nothing deleted, current kept.
  // The directory is missing, so the write fails and is only logged.
  dbd.Exec("UPDATE agent SET `group`='web' WHERE id=1");
  ASSERT_TRUE(client.RemoveAgentFromGroup("1", "mail").ok());
  EXPECT_EQ(MembershipsOf(dbd, 1), (std::vector<std::string>{"db", "web"}));
  EXPECT_EQ(GroupColumnOf(dbd, 1), "web");
  // Writing the file fails because the directory is missing, yet the call still succeeds.
  EXPECT_FALSE(PathExists(home_.Join("queue/agent-groups")));
  // Scans for the logged write failure, which carries no numeric code.
  bool logged = false;
  for (const std::string& line : LogLines()) {
    logged = logged || line.rfind("ERROR [unknown]: failed to write agent group file: ", 0) == 0;
  }
  EXPECT_TRUE(logged) << LogText();

  // An unknown ID fails with the 1707 error text.
  EXPECT_EQ(client.RemoveAgentFromGroup("99", "web").error().text(), "Error 1707 - Agent not found");
}

class RemoveAgentFromGroupsTest : public ClientLogTest {};

// An empty list returns ok with no response and opens no connection. With two IDs only the first
// is used, so no request mentions '6'.
TEST_F(RemoveAgentFromGroupsTest, EmptyListAndOnlyTheFirstId) {
  FakeDaemon& daemon = StartFakeDaemon();
  auto none = agent::RemoveAgentFromGroups({});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
  EXPECT_EQ(daemon.Connections(), 0);

  // Agent 5 is listed only in default, which the walk skips. There is no removal and the total is
  // 0, yet there is one affected item with an empty name, count 0 and the agent's ID.
  daemon.Reply(R"(ok [{"group":"default"}])");
  daemon.Reply(R"(ok [{"id":5,"group_names":"default"}])");
  auto result = agent::RemoveAgentFromGroups({"5", "6"});
  ASSERT_TRUE(result.ok()) << result.error().text();
  ASSERT_TRUE(result.value().has_value());
  const agent::GroupResponse& response = *result.value();
  EXPECT_EQ(response.TotalAffectedItems, 0);
  ASSERT_TRUE(response.AffectedItems.has_value());
  ASSERT_EQ(response.AffectedItems->size(), 1u);
  EXPECT_EQ(response.AffectedItems->front().Name, "");
  EXPECT_EQ(response.AffectedItems->front().Count, 0);
  EXPECT_EQ(response.AffectedItems->front().AffectedAgents, std::vector<std::string>{"5"});
  ASSERT_TRUE(response.FailedItems.has_value());
  EXPECT_TRUE(response.FailedItems->empty());
  EXPECT_EQ(response.Message, "");
  for (const std::string& request : daemon.Requests()) EXPECT_EQ(request.find("'6'"), std::string::npos) << request;
}

// The walk goes through web, db and mail. Web succeeds, db fails at its first statement and mail
// (ID 3) succeeds. The total of 2 counts only the successful removals, and the failure does not
// stop the walk.
TEST_F(RemoveAgentFromGroupsTest, CountsTheSuccessfulRemovals) {
  FakeDaemon& daemon = StartFakeDaemon();
  daemon.Reply(R"(ok [{"group":"web"}])");
  daemon.Reply(R"(ok [{"id":1,"group_names":"web,db,mail"}])");
  ScriptRemoval(daemon, "web", "web,db,mail", 1, R"([{"name":"db"},{"name":"mail"}])", "db");
  daemon.Reply("err 5 - database is locked");
  ScriptRemoval(daemon, "db", "db,mail", 3, R"([{"name":"db"}])", "db");
  auto result = agent::RemoveAgentFromGroups({"001"});
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value()->TotalAffectedItems, 2);
  EXPECT_EQ(result.value()->AffectedItems->front().AffectedAgents, std::vector<std::string>{"001"});
}

// An empty column and null group_names: only the two lookups go out. AffectedItems is present but
// empty, unlike the default-only agent, which gets one entry.
TEST_F(RemoveAgentFromGroupsTest, AgentInNoGroup) {
  FakeDaemon& daemon = StartFakeDaemon();
  daemon.Reply(R"(ok [{"group":""}])");
  daemon.Reply(R"(ok [{"id":8,"group_names":null}])");
  auto result = agent::RemoveAgentFromGroups({"8"});
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value()->TotalAffectedItems, 0);
  ASSERT_TRUE(result.value()->AffectedItems.has_value());
  EXPECT_TRUE(result.value()->AffectedItems->empty());
  ASSERT_TRUE(result.value()->FailedItems.has_value());
  EXPECT_EQ(daemon.Requests().size(), 2u);
}

class UnsetSingleGroupAgentTest : public ClientLogTest {};

// The second reply has no row, so the lookup fails with a message of its own form rather than the
// 1707 text, and that message is not logged. One connection serves the lookup.
TEST_F(UnsetSingleGroupAgentTest, LookupWithoutAgentIsItsOwnUnloggedError) {
  FakeDaemon& daemon = StartFakeDaemon();
  daemon.Reply(R"(ok [{"group":"web"}])");
  daemon.Reply("ok []");
  auto result = core::DefaultAgent.UnsetSingleGroupAgent("5", "web");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Agent '5' not found");
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("Agent '5' not found"), std::string::npos) << line;
  EXPECT_EQ(daemon.Connections(), 1);
}

// The lookup succeeds on one connection and the removal opens a second. The error of the removal's
// first statement comes back unchanged as the result, unlike the walk, which shares one client.
TEST_F(UnsetSingleGroupAgentTest, RemovalGoesOnAClientOfItsOwn) {
  FakeDaemon& daemon = StartFakeDaemon();
  daemon.Reply(R"(ok [{"group":"web"}])");
  daemon.Reply(R"(ok [{"id":5,"group_names":"web,db,mail"}])");
  daemon.Reply("err 5 - database is locked");
  auto result = core::DefaultAgent.UnsetSingleGroupAgent("5", "db");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "Error 5 - database is locked");
  EXPECT_EQ(daemon.Connections(), 2);
}

}  // namespace
}  // namespace kestrelon::testing
