// kestrelon-groups -a -i <id> -g <group> [-f] and AddAgentToGroup: the
// assignment is exclusive, verified, and mirrored in the per-agent group
// file; failures change nothing after the failed statement and never touch
// the file.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/agent/api_client.h"
#include "src/cli/commands.h"
#include "src/support/file_system.h"
#include "tests/support/agent_fleet.h"
#include "tests/support/client_log_fixture.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/group_installation.h"
#include "tests/support/process.h"

namespace kestrelon::testing {
namespace {

// Agent 1 is in web and db (current web), 12 in db, 1234 in web, 5 in none.
const std::vector<FleetAgent> kFleet = {
    {1, "web", {"web", "db"}},
    {12, "db", {"db"}},
    {1234, "web", {"web"}},
    {5, "default", {}},
};

// Everything an assignment may change.
struct FleetState {
  // All membership rows of the database, as AllMemberships lists them, so a change to any agent,
  // not only the named one, is noticed.
  std::vector<std::string> memberships;
  // The agent table's group column of each fleet agent, keyed by its numeric ID.
  std::map<int, std::string> columns;
  // Content of each per-agent group file, keyed by its file name.
  std::map<std::string, std::optional<std::string>> files;

  // The defaulted comparison lets a test check the whole state against an earlier snapshot with a
  // single ==.
  bool operator==(const FleetState&) const = default;
};

// Besides the four fleet agents' files, the snapshot looks at 099, the file a refused -i 99 would
// have to create.
FleetState StateOf(GroupInstallation& installation) {
  FleetState state;
  state.memberships = AllMemberships(installation.dbd());
  for (const FleetAgent& agent : kFleet) state.columns[agent.id] = GroupColumnOf(installation.dbd(), agent.id);
  // File names are the IDs padded to three digits, with 1234 left as it is.
  for (const char* name : {"001", "012", "1234", "005", "099"}) state.files[name] = AgentFileOf(installation, name);
  return state;
}

// Agents 1 and 12 start with a group file; 1234 and 5 start without one, so a case on them shows
// the file being created.
void SeedAssignmentFleet(GroupInstallation& installation, bool with_default_group) {
  std::vector<std::string> groups = {"web", "db", "mail"};
  if (with_default_group) groups.push_back("default");
  SeedFleet(installation.dbd(), groups, kFleet);
  MakeDirs(installation.Path("queue/agent-groups"));
  WriteFile(installation.Path("queue/agent-groups/001"), "web");
  WriteFile(installation.Path("queue/agent-groups/012"), "db");
}

// Each case uses a fresh installation and prefixes -a -q, then checks the printed message and that
// the target is afterwards the agent's only membership, its group column and its file content.
TEST(AssignE2E, SuccessfulAssignments) {
  struct Case {
    std::vector<std::string> args;
    bool with_default_group;
    std::string out;
    int agent;
    std::vector<std::string> memberships;
    std::string file;
    std::string group;
  } cases[] = {
      // From several groups to a new one: one membership is left.
      {{"-i", "1", "-g", "mail"}, false, "Group 'mail' added to agent '001'.\n", 1, {"mail"}, "001", "mail"},
      {{"-f", "-i", "1", "-g", "mail"}, false, "Group 'mail' added to agent '001'.\n", 1, {"mail"}, "001", "mail"},
      // To one of the groups it has: the others go.
      {{"-i", "1", "-g", "db"}, false, "Group 'db' added to agent '001'.\n", 1, {"db"}, "001", "db"},
      {{"-f", "-i", "1", "-g", "web"}, false, "Group 'web' added to agent '001'.\n", 1, {"web"}, "001", "web"},
      // To the group it already has alone.
      {{"-i", "12", "-g", "db"}, false, "Group 'db' added to agent '012'.\n", 12, {"db"}, "012", "db"},
      {{"-f", "-i", "12", "-g", "db"}, false, "Group 'db' added to agent '012'.\n", 12, {"db"}, "012", "db"},
      // Long IDs stay as typed; +5 is padded with its sign dropped.
      {{"-i", "1234", "-g", "mail"}, false, "Group 'mail' added to agent '1234'.\n", 1234, {"mail"}, "1234", "mail"},
      {{"-i", "+5", "-g", "web"}, false, "Group 'web' added to agent '005'.\n", 5, {"web"}, "005", "web"},
      // "default" is a group like any other once a row carries the name; its file is written.
      {{"-i", "1", "-g", "default"}, true, "Group 'default' added to agent '001'.\n", 1, {"default"}, "001",
       "default"},
  };
  for (const Case& c : cases) {
    // The case's arguments, printed with any failure to tell the cases apart.
    std::string label = ::testing::PrintToString(c.args);
    GroupInstallation installation;
    SeedAssignmentFleet(installation, c.with_default_group);
    // -q runs without the confirmation prompt, which the prompt tests below show appearing when it
    // is absent.
    std::vector<std::string> args = {"-a", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    ProcessResult result = installation.Run(args);
    EXPECT_EQ(result.status, 0) << label << result.err;
    EXPECT_EQ(result.out, c.out) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(MembershipsOf(installation.dbd(), c.agent), c.memberships) << label;
    EXPECT_EQ(GroupColumnOf(installation.dbd(), c.agent), c.group) << label;
    EXPECT_EQ(AgentFileOf(installation, c.file), c.group) << label;
  }
}

// Every refusal exits 1 with nothing on stdout and one line on stderr, and leaves database and
// files as they were.
TEST(AssignE2E, RefusedAssignmentsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-i", "1", "-g", "nosuch"}, "group not found: nosuch\n"},
      // Passes the front end's check without a row named default; the
      // assignment's own lookup refuses it.
      {{"-i", "1", "-g", "default"}, "group not found: default\n"},
      {{"-i", "99", "-g", "web"}, "agent not found: 099\n"},
      {{"-i", "abc", "-g", "web"}, "agent not found: abc\n"},
      // The option parser takes -1 as the value of -i.
      {{"-i", "-1", "-g", "web"}, "agent not found: -01\n"},
      // Neither exists: the agent is looked up first by the front end.
      {{"-i", "99", "-g", "nosuch"}, "agent not found: 099\n"},
      // A group name is matched byte for byte.
      {{"-i", "1", "-g", "Web"}, "group not found: Web\n"},
  };
  for (const Case& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    GroupInstallation installation;
    SeedAssignmentFleet(installation, false);
    // Taken after seeding and before the run, so the comparison covers everything the command
    // could have changed.
    FleetState before = StateOf(installation);
    std::vector<std::string> args = {"-a", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    ProcessResult result = installation.Run(args);
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(result.err, c.err) << label;
    EXPECT_TRUE(StateOf(installation) == before) << label;
  }
}

// With -f the removals come first, so a missing "default" group is only
// found out after them; the removals stay made.
TEST(AssignE2E, ForcedAssignmentToMissingDefaultKeepsItsRemovals) {
  GroupInstallation installation;
  SeedAssignmentFleet(installation, false);
  ProcessResult result = installation.Run({"-a", "-q", "-f", "-i", "1", "-g", "default"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "group not found: default\n");
  // The removals ran before the lookup of default failed, so agent 1 has no membership left.
  EXPECT_TRUE(MembershipsOf(installation.dbd(), 1).empty());
  // The column reads default although the assignment itself was refused.
  EXPECT_EQ(GroupColumnOf(installation.dbd(), 1), "default");
  // No group file content is left for agent 001 either.
  EXPECT_EQ(AgentFileOf(installation, "001"), std::nullopt);
}

TEST(AssignE2E, MissingAgentGroupsDirectoryIsCreated) {
  GroupInstallation installation;
  // Agent 7 has an empty group column and no memberships, and no queue directory is made
  // beforehand.
  SeedFleet(installation.dbd(), {"web"}, {{7, "", {}}});
  // A fixed umask makes the created modes the same wherever the test runs.
  ScopedUmask umask(022);
  ProcessResult result = installation.Run({"-a", "-q", "-i", "7", "-g", "web"});
  EXPECT_EQ(result.status, 0) << result.err;
  PathFacts directory = Inspect(installation.Path("queue/agent-groups"));
  EXPECT_TRUE(directory.is_directory);
  EXPECT_EQ(directory.permissions, 0750u);  // 0770 under the umask
  PathFacts file = Inspect(installation.Path("queue/agent-groups/007"));
  EXPECT_TRUE(file.is_regular);
  EXPECT_EQ(file.permissions, 0640u);  // 0660 under the umask
  EXPECT_EQ(file.size, 3);             // "web", no line end
}

// A failed file step leaves the exit status, the message and the database change exactly as on
// success.
TEST(AssignE2E, FileStepFailureIsNotAnError) {
  GroupInstallation installation;
  SeedFleet(installation.dbd(), {"web", "db"}, {{7, "db", {"db"}}});
  MakeDirs(installation.Path("queue"));
  // A plain file where the directory belongs makes the file step fail.
  WriteFile(installation.Path("queue/agent-groups"), "a plain file in the directory's place");
  ProcessResult result = installation.Run({"-a", "-q", "-i", "7", "-g", "web"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Group 'web' added to agent '007'.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(MembershipsOf(installation.dbd(), 7), std::vector<std::string>{"web"});
  // The blocking file keeps its content.
  EXPECT_EQ(ReadFile(installation.Path("queue/agent-groups")), "a plain file in the directory's place");
}

// The prompt shows the normalised ID: one or two digits are padded to three (0 gives 000, 12 gives
// 012), a leading + is dropped (+5 gives 005), a leading - is kept and padded (-1 gives -01), and
// longer or non-numeric IDs such as 1234, abc and + are shown as typed.
TEST(AssignE2E, PromptShowsTheNormalisedId) {
  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {{"1", "001"}, {"12", "012"}, {"0", "000"}, {"+5", "005"}, {"-1", "-01"},
               {"1234", "1234"}, {"abc", "abc"}, {"ab", "ab"}, {"+", "+"}, {"007", "007"}};
  // No real daemon runs; the fake one only counts connections here, and none is expected since
  // answering n cancels the command.
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  for (const Case& c : cases) {
    // The answer n arrives on stdin; the tool prints Cancelled. after the prompt and exits 0.
    ProcessResult result = installation.Run({"-a", "-i", c.typed, "-g", "web"}, std::string("n\n"));
    EXPECT_EQ(result.status, 0) << c.typed;
    EXPECT_EQ(result.out, std::string("Do you want to add the group 'web' to the agent '") + c.shown +
                              "'? [y/N]: Cancelled.\n")
        << c.typed;
  }
  EXPECT_EQ(daemon.Connections(), 0);
}

// Answering y carries out the assignment, and the success message follows the prompt on the same
// line.
TEST(AssignE2E, ConfirmedPromptAssigns) {
  GroupInstallation installation;
  SeedAssignmentFleet(installation, false);
  ProcessResult result = installation.Run({"-a", "-i", "12", "-g", "web"}, std::string("y\n"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Do you want to add the group 'web' to the agent '012'? [y/N]: Group 'web' added to agent '012'.\n");
  EXPECT_EQ(MembershipsOf(installation.dbd(), 12), std::vector<std::string>{"web"});
}

TEST(AssignE2E, InterruptAtThePromptChangesNothing) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = installation.home();
  // KESTRELON_HOME points the tool at the same home the fake daemon was created with.
  BackgroundProcess tool(GroupsBinary(), {"-a", "-i", "1", "-g", "web"}, options);
  const std::string prompt = "Do you want to add the group 'web' to the agent '001'? [y/N]: ";
  // Waiting until the prompt is on stdout means the signal arrives while the tool waits for an
  // answer.
  ASSERT_TRUE(tool.WaitForStdout(prompt));
  tool.Signal(SIGINT);
  ProcessResult result = tool.Finish();
  EXPECT_EQ(result.status, 1);
  // The tool ends the prompt's line, reports the interrupt on stderr and exits 1 without
  // contacting the daemon.
  EXPECT_EQ(result.out, prompt + "\n");
  EXPECT_EQ(result.err, "interrupted by user\n");
  EXPECT_EQ(daemon.Connections(), 0);
}

// The daemon's side of one assignment of agent 001 to mail, as the tool
// sends it, with the scripted replies that make it succeed.
const std::vector<std::string> kAssignStatements = {
    "global sql SELECT id FROM `group` WHERE name='mail' ORDER BY id ASC LIMIT 1",
    "global sql SELECT id FROM agent WHERE id='001'",
    "global sql DELETE FROM belongs WHERE id_agent='001'",
    "global sql INSERT INTO belongs (id_agent, id_group) VALUES ('001', 3)",
    "global sql UPDATE agent SET `group`='mail' WHERE id='001'",
    "global sql SELECT `group` FROM agent WHERE id='001'",
};
// The two reads the front end makes for agent 001: its group column, then its row with the names
// of all its groups joined.
const std::vector<std::string> kLookupStatements = {
    "global sql SELECT `group` FROM agent WHERE id='001'",
    "global sql SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b ON a.id = "
    "b.id_agent LEFT JOIN `group` g ON b.id_group = g.id WHERE a.id = '001' GROUP BY a.id",
};

// Queues the replies to kLookupStatements, in order: the current group, then a row whose
// group_names is the comma-joined list given.
void ScriptLookup(FakeDaemon& daemon, const std::string& current, const std::string& group_names) {
  daemon.Reply(R"(ok [{"group":")" + current + R"("}])");
  daemon.Reply(R"(ok [{"id":1,"name":"one","group_names":")" + group_names + R"(","sync_status":"synced"}])");
}

// Queues one reply per kAssignStatements entry, in order: group ID 3, agent found, the delete,
// insert and update accepted, and a verification read returning verified_group.
void ScriptAssignment(FakeDaemon& daemon, const std::string& verified_group) {
  daemon.Reply(R"(ok [{"id":3}])");
  daemon.Reply(R"(ok [{"id":1}])");
  daemon.Reply("ok");
  daemon.Reply("ok []");
  daemon.Reply("ok");
  daemon.Reply(R"(ok [{"group":")" + verified_group + R"("}])");
}

// Joins the lists in order, to build an expected request sequence.
std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The front end's own check reads the agent's groups once more after the
// assignment and fails when the group is not among them.
TEST(AssignE2E, FrontEndVerificationReadsTheGroupsAgain) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  // The first lookup says agent 1 is in web only.
  ScriptLookup(daemon, "web", "web");
  // The reply to the group listing with member counts.
  daemon.Reply(R"(ok [{"name":"web","agent_count":1},{"name":"mail","agent_count":0}])");
  // The assignment's own verification reads mail and passes.
  ScriptAssignment(daemon, "mail");
  ScriptLookup(daemon, "web", "web");  // stale: still web only

  ProcessResult result = installation.Run({"-a", "-q", "-i", "1", "-g", "mail"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "verification failed: agent 001 is not in group mail after assignment\n");
  // The whole conversation: the lookups, the group listing, the six assignment statements and the
  // lookups again.
  EXPECT_EQ(daemon.Requests(),
            Concat({kLookupStatements,
                    {"global sql SELECT g.name, COUNT(b.id_agent) as agent_count FROM `group` g LEFT JOIN belongs b "
                     "ON g.id = b.id_group GROUP BY g.name"},
                    kAssignStatements, kLookupStatements}));
  EXPECT_EQ(daemon.Connections(), 2);  // the lookups and the change go on two clients
  // The assignment itself had succeeded, so its file was written.
  EXPECT_EQ(ReadFile(installation.Path("queue/agent-groups/001")), "mail");
}

// The database answers for an ID that would lead the file out of its
// directory; the file step refuses it and nothing outside is touched.
TEST(AssignE2E, CraftedIdNeverLeavesTheAgentGroupsDirectory) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  WriteFile(installation.Path("victim"), "keep");
  // The fallback answers each request by matching text in it, so every statement gets a reply
  // whatever their order; unmatched statements such as the delete, insert and update get a bare
  // ok.
  daemon.SetFallback([](const std::string& request) -> std::optional<std::string> {
    if (request.find("GROUP_CONCAT") != std::string::npos) return R"(ok [{"id":7,"group_names":"web"}])";
    if (request.find("SELECT `group`") != std::string::npos) return R"(ok [{"group":"web"}])";
    if (request.find("agent_count") != std::string::npos) return R"(ok [{"name":"web","agent_count":1}])";
    if (request.find("SELECT id") != std::string::npos) return R"(ok [{"id":7}])";
    return "ok";
  });
  // A non-numeric ID is passed on as typed, as the success message shows.
  ProcessResult result = installation.Run({"-a", "-q", "-i", "../../victim", "-g", "web"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Group 'web' added to agent '../../victim'.\n");
  // The file two levels above the agent-groups directory keeps its content.
  EXPECT_EQ(ReadFile(installation.Path("victim")), "keep");
  // The directory can be listed and is empty, so the refused name was written neither outside it
  // nor inside it.
  auto entries = support::ListDirectory(installation.Path("queue/agent-groups"));
  ASSERT_TRUE(entries.ok());
  EXPECT_TRUE(entries.value().empty());
}

// In-process: AddAgentToGroup on a client of its own, against the scripted
// daemon, with the log sink installed.
class AddAgentToGroupTest : public ClientLogTest {};

// On success the result counts one affected item with empty affected and failed lists, the daemon
// saw exactly the six statements, and the file holds the new group.
TEST_F(AddAgentToGroupTest, StatementsAndLogLinesInOrder) {
  FakeDaemon& daemon = StartFakeDaemon();
  ScriptAssignment(daemon, "mail");
  agent::APIClient client = agent::NewAPIClient();
  auto result = client.AddAgentToGroup("001", "mail");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result.value().TotalAffectedItems, 1);
  ASSERT_TRUE(result.value().AffectedItems.has_value());
  EXPECT_TRUE(result.value().AffectedItems->empty());
  ASSERT_TRUE(result.value().FailedItems.has_value());
  EXPECT_TRUE(result.value().FailedItems->empty());
  EXPECT_EQ(daemon.Requests(), kAssignStatements);
  EXPECT_EQ(ReadFile(AgentFile("001")), "mail");
  // Each statement appears in the log with its purpose, in the order sent, between an opening and
  // a closing line without the DEBUG prefix.
  EXPECT_TRUE(LoggedInOrder({
      "Adding agent 001 to group mail",
      "DEBUG: Querying group ID: " + kAssignStatements[0],
      "DEBUG: Found group ID: 3 for group name: mail",
      "DEBUG: Checking if agent exists: " + kAssignStatements[1],
      "DEBUG: Agent 001 exists",
      "DEBUG: Removing all existing group assignments: " + kAssignStatements[2],
      "DEBUG: Adding agent to group in belongs table: " + kAssignStatements[3],
      "DEBUG: Updating agent table: " + kAssignStatements[4],
      "DEBUG: Verifying agent group update: " + kAssignStatements[5],
      "Successfully added agent 001 to group mail",
  })) << LogText();
}

// The verification read must return exactly one row whose group equals mail byte for byte; another
// name, no row, two rows, a trailing space or null all fail, and a bare ok fails to parse.
TEST_F(AddAgentToGroupTest, VerificationThatReadsAnotherGroup) {
  struct Case {
    std::string reply;
    std::string error;
  } cases[] = {
      {R"(ok [{"group":"default"}])", "verification failed: agent group is [{default}], expected mail"},
      {"ok []", "verification failed: agent group is [], expected mail"},
      {R"(ok [{"group":"Mail"},{"group":"mail"}])", "verification failed: agent group is [{Mail} {mail}], expected mail"},
      {R"(ok [{"group":"mail "}])", "verification failed: agent group is [{mail }], expected mail"},
      {R"(ok [{"group":null}])", "verification failed: agent group is [{}], expected mail"},
      {"ok", "error parsing verification result: "},
  };
  MakeDirs(home_.Join("queue/agent-groups"));
  WriteFile(AgentFile("001"), "web");
  for (const Case& c : cases) {
    FakeDaemon& daemon = StartFakeDaemon();
    // The first five statements succeed: the group ID and agent checks get an ID row, the others a
    // bare ok, and the verification read gets the case's reply.
    for (size_t i = 0; i + 1 < kAssignStatements.size(); ++i) daemon.Reply(i < 2 ? R"(ok [{"id":3}])" : "ok");
    daemon.Reply(c.reply);
    agent::APIClient client = agent::NewAPIClient();
    auto result = client.AddAgentToGroup("001", "mail");
    ASSERT_FALSE(result.ok()) << c.reply;
    // A prefix match, since some error texts continue past the expected start.
    EXPECT_EQ(result.error().text().rfind(c.error, 0), 0u) << result.error().text();
    // All six statements were sent, verification being the last.
    EXPECT_EQ(daemon.Requests().size(), kAssignStatements.size()) << c.reply;
    // The file still holds web: a failed verification leaves it unwritten.
    EXPECT_EQ(ReadFile(AgentFile("001")), "web") << c.reply;
  }
  // Only one log line, from the first case, is checked.
  EXPECT_TRUE(LoggedInOrder({"ERROR [unknown]: verification failed: agent group is [{default}], expected mail"}))
      << LogText();
}

// A failing statement ends the operation at once: no later statement, no
// statement that would undo an earlier one, and the file keeps its content.
TEST_F(AddAgentToGroupTest, FailureAtEachStatement) {
  // failing is the index into kAssignStatements of the statement whose reply fails; logged is
  // empty where no log line is checked.
  struct Case {
    size_t failing;
    std::string reply;
    std::string error;
    std::string logged;
  } cases[] = {
      {0, "err 5 - database is locked", "Error 5 - database is locked", "ERROR [5]: database is locked"},
      {0, "ok []", "group not found: mail", "ERROR [unknown]: group not found: mail"},
      {0, R"(ok [{"id":"3"}])", "error parsing group ID: ", ""},
      {1, "ok []", "agent not found: 001", "ERROR [unknown]: agent not found: 001"},
      {1, "ok", "error parsing agent check: ", ""},
      {2, "err 5 - database is locked", "Error 5 - database is locked", "ERROR [5]: database is locked"},
      {3, "err 19 - FOREIGN KEY constraint failed", "Error 19 - FOREIGN KEY constraint failed",
       "ERROR [19]: FOREIGN KEY constraint failed"},
      {4, "err 8 - attempt to write a readonly database", "Error 8 - attempt to write a readonly database",
       "ERROR [8]: attempt to write a readonly database"},
      {5, "err 5 - database is locked", "Error 5 - database is locked", "ERROR [5]: database is locked"},
  };
  MakeDirs(home_.Join("queue/agent-groups"));
  WriteFile(AgentFile("001"), "web");
  for (const Case& c : cases) {
    std::string label = std::to_string(c.failing) + " " + c.reply;
    FakeDaemon& daemon = StartFakeDaemon();
    // Statements before the failing one get replies that let them pass.
    for (size_t i = 0; i < c.failing; ++i) daemon.Reply(i < 2 ? R"(ok [{"id":3}])" : "ok");
    daemon.Reply(c.reply);
    agent::APIClient client = agent::NewAPIClient();
    auto result = client.AddAgentToGroup("001", "mail");
    ASSERT_FALSE(result.ok()) << label;
    EXPECT_EQ(result.error().text().rfind(c.error, 0), 0u) << label << ": " << result.error().text();
    // Exactly the statements up to and including the failing one were sent: for failing 3 that is
    // the group and agent reads, the delete and the failed insert.
    std::vector<std::string> sent(kAssignStatements.begin(), kAssignStatements.begin() + c.failing + 1);
    EXPECT_EQ(daemon.Requests(), sent) << label;
    // The file keeps web in every case.
    EXPECT_EQ(ReadFile(AgentFile("001")), "web") << label;
    if (!c.logged.empty()) {
      EXPECT_TRUE(LoggedInOrder({c.logged})) << label << LogText();
    }
  }
}

// With two group rows (IDs 2 and 9) the insert uses the first, 2; the ID 7 appears in the
// statements as passed, without padding.
TEST_F(AddAgentToGroupTest, LowestGroupIdWinsAndFileFailuresAreOnlyLogged) {
  FakeDaemon& daemon = StartFakeDaemon();
  MakeDirs(home_.Join("queue"));
  // An empty plain file where the directory belongs makes both the directory creation and the file
  // write fail.
  WriteFile(home_.Join("queue/agent-groups"), "");
  daemon.Reply(R"(ok [{"id":2},{"id":9}])");
  daemon.Reply(R"(ok [{"id":7}])");
  daemon.Reply("ok");
  daemon.Reply("ok");
  daemon.Reply("ok");
  daemon.Reply(R"(ok [{"group":"web"}])");
  agent::APIClient client = agent::NewAPIClient();
  auto result = client.AddAgentToGroup("7", "web");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(daemon.Requests()[3], "global sql INSERT INTO belongs (id_agent, id_group) VALUES ('7', 2)");
  std::vector<std::string> lines = LogLines();
  // True when some log line starts with prefix.
  auto starts = [&lines](const std::string& prefix) {
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(starts("ERROR [unknown]: failed to create agent-groups directory: ")) << LogText();
  EXPECT_TRUE(starts("ERROR [unknown]: failed to write agent group file: ")) << LogText();
  // The operation still reports success after the two logged file errors.
  EXPECT_TRUE(LoggedInOrder({"Successfully added agent 7 to group web"})) << LogText();
}

// -f removes the agent from each other group on the change client before the
// assignment; a group equal to the target is left alone.
class ForceAssignTest : public ClientLogTest {};

// Agent 1 is in web, db and mail and agent 12 only in db; assigning both to db removes only web
// and mail from agent 1 and nothing from agent 12.
TEST_F(ForceAssignTest, RemovesOnlyTheOtherGroups) {
  DbdInstance& dbd = StartRealDaemon();
  SeedFleet(dbd, {"web", "db", "mail"}, {{1, "db", {"web", "db", "mail"}}, {12, "db", {"db"}}});
  ASSERT_TRUE(cli::setGroup("1", "db", true, true).ok());
  ASSERT_TRUE(cli::setGroup("12", "db", true, true).ok());
  EXPECT_EQ(MembershipsOf(dbd, 1), std::vector<std::string>{"db"});
  EXPECT_EQ(MembershipsOf(dbd, 12), std::vector<std::string>{"db"});

  std::vector<std::string> removals;
  for (const std::string& line : LogLines()) {
    if (line.rfind("Removing agent ", 0) == 0) removals.push_back(line);
  }
  // Each removal is logged by the command and again by the removal itself.
  std::sort(removals.begin(), removals.end());
  EXPECT_EQ(removals, (std::vector<std::string>{"Removing agent 001 from group mail", "Removing agent 001 from group mail",
                                                "Removing agent 001 from group web",
                                                "Removing agent 001 from group web"}))
      << LogText();
}

// The first forced removal (web) completes; the second (db) fails at its first statement, and
// setGroup returns that error.
TEST_F(ForceAssignTest, FailedRemovalEndsTheCommandAndKeepsEarlierRemovals) {
  FakeDaemon& daemon = StartFakeDaemon();
  MakeDirs(home_.Join("queue/agent-groups"));
  WriteFile(AgentFile("001"), "web");
  // The front end finds agent 1 in web and db, with web current.
  ScriptLookup(daemon, "web", "web,db");
  daemon.Reply(R"(ok [{"name":"web","agent_count":1},{"name":"db","agent_count":1},{"name":"mail","agent_count":0}])");
  // Leaving web succeeds (db remains and becomes current) ...
  daemon.Reply(R"(ok [{"group":"web"}])");
  daemon.Reply(R"(ok [{"id":1,"group_names":"web,db"}])");
  daemon.Reply(R"(ok [{"id":1}])");
  daemon.Reply("ok");
  daemon.Reply(R"(ok [{"name":"db"}])");
  daemon.Reply("ok");
  daemon.Reply(R"(ok [{"group":"db"}])");
  // ... leaving db fails at its first statement.
  daemon.Reply("err 5 - database is locked");

  support::Status status = cli::setGroup("1", "mail", true, true);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "Error 5 - database is locked");
  std::vector<std::string> requests = daemon.Requests();
  // Eleven requests: two lookups and the group listing, seven for leaving web, and the failed
  // first statement of leaving db.
  ASSERT_EQ(requests.size(), 11u);
  // The removal deletes one membership, by the group ID its earlier read returned.
  EXPECT_EQ(requests[6], "global sql DELETE FROM belongs WHERE id_agent='001' AND id_group=1");
  // The failed statement is the second removal's opening read of the group column.
  EXPECT_EQ(requests[10], "global sql SELECT `group` FROM agent WHERE id='001'");
  // The first removal's file step happened; no assignment followed.
  EXPECT_EQ(ReadFile(AgentFile("001")), "db");
  // No assignment was started after the failure.
  EXPECT_FALSE(LoggedInOrder({"Adding agent 001 to group mail"}));
}

}  // namespace
}  // namespace kestrelon::testing
