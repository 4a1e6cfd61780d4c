// kestrelon-groups -a -g <group>: the row, the provisioned tree with its
// modes and owners, the refusals, the warnings and the partial failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "src/agent/service_account.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/group_installation.h"

namespace kestrelon::testing {
namespace {

// Only the tail of the refusal is shared: each check prepends "Error: invalid group name '" and
// the name exactly as given, so for "web\n" the quote closes after the embedded newline.
const char kRefusedSuffix[] = "': only alphanumeric characters, hyphens, and underscores are allowed\n";

// Creation hands everything to the service account, which only root may do.
#define REQUIRE_ROOT_TO_PROVISION()                                                  \
  if (!RunningAsRoot()) GTEST_SKIP() << "provisioning changes owners; needs root"

// Reads the group names straight from the database behind the daemon, sorted by name, so results
// compare as reply text such as "ok [{\"name\":\"web\"}]", and an empty table reads "ok []".
std::string GroupRows(GroupInstallation& installation) {
  return installation.dbd().Exec("SELECT name FROM `group` ORDER BY name");
}

// Only root can hand files to the service account, so without root the owner check is skipped
// rather than failed; uid and gid are widened to int64_t to compare with the ids
// agent::ResolveServiceAccount returns.
void ExpectOwnedByServiceAccount(const PathFacts& facts, const std::string& what) {
  if (!RunningAsRoot()) return;
  agent::AccountIds ids = agent::ResolveServiceAccount();
  EXPECT_EQ(static_cast<int64_t>(facts.uid), ids.uid) << what;
  EXPECT_EQ(static_cast<int64_t>(facts.gid), ids.gid) << what;
}

// Checks the four paths creation provisions for one group: the shared group directory with
// agent.conf holding exactly the template text, then the agent-groups directory with an empty
// group file named after the group; directories must be 0770 and files 0660, each owned by the
// service account, and the ASSERTs end the helper at the first path of the wrong kind.
void ExpectProvisioned(const GroupInstallation& installation, const std::string& group) {
  PathFacts dir = Inspect(installation.Path("etc/shared/" + group));
  ASSERT_TRUE(dir.is_directory);
  EXPECT_EQ(dir.permissions, 0770u);
  ExpectOwnedByServiceAccount(dir, "group directory");

  std::string conf_path = installation.Path("etc/shared/" + group + "/agent.conf");
  PathFacts conf = Inspect(conf_path);
  ASSERT_TRUE(conf.is_regular);
  EXPECT_EQ(conf.permissions, 0660u);
  EXPECT_EQ(ReadFile(conf_path), GroupTemplateContent());
  ExpectOwnedByServiceAccount(conf, "agent.conf");

  PathFacts agent_groups = Inspect(installation.Path("queue/agent-groups"));
  ASSERT_TRUE(agent_groups.is_directory);
  EXPECT_EQ(agent_groups.permissions, 0770u);
  ExpectOwnedByServiceAccount(agent_groups, "agent-groups directory");

  PathFacts group_file = Inspect(installation.Path("queue/agent-groups/" + group));
  ASSERT_TRUE(group_file.is_regular);
  EXPECT_EQ(group_file.size, 0);
  EXPECT_EQ(group_file.permissions, 0660u);
  ExpectOwnedByServiceAccount(group_file, "group file");
}

// With -q nothing is asked; the output names the group, web is the only row, and the tree must
// match ExpectProvisioned even under the strict mask.
TEST(CreateGroupE2E, CreatesRowAndProvisionsTree) {
  REQUIRE_ROOT_TO_PROVISION();
  GroupInstallation installation;
  // A strict mask: the modes must be set explicitly, not left to creation.
  ScopedUmask mask(077);
  ProcessResult result = installation.Run({"-a", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Group 'web' created.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(GroupRows(installation), R"(ok [{"name":"web"}])");
  ExpectProvisioned(installation, "web");
}

TEST(CreateGroupE2E, RefusesTakenNameAndSendsNoInsert) {
  GroupInstallation installation;
  installation.dbd().Seed({"INSERT INTO `group` (name) VALUES ('web')"});
  ProcessResult result = installation.Run({"-a", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: group already exists\n");
  EXPECT_EQ(GroupRows(installation), R"(ok [{"name":"web"}])");
  // Neither directory may appear, so the refusal comes before every file step and not only before
  // the insert.
  EXPECT_FALSE(PathExists(installation.Path("etc/shared/web")));
  EXPECT_FALSE(PathExists(installation.Path("queue/agent-groups")));
}

// Names are compared exactly: "Web" is created beside the seeded "web", and the listing then holds
// both rows.
TEST(CreateGroupE2E, NameDifferingOnlyInCaseIsAnotherGroup) {
  REQUIRE_ROOT_TO_PROVISION();
  GroupInstallation installation;
  installation.dbd().Seed({"INSERT INTO `group` (name) VALUES ('web')"});
  ProcessResult result = installation.Run({"-a", "-g", "Web", "-q"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Group 'Web' created.\n");
  EXPECT_EQ(GroupRows(installation), R"(ok [{"name":"Web"},{"name":"web"}])");
  ExpectProvisioned(installation, "Web");
}

// The installation starts no daemon; the fake one records every request, so an empty request list
// proves that validation runs before the first connection.
TEST(CreateGroupE2E, InvalidNamesAreRefusedBeforeAnyRequest) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);
  FakeDaemon daemon(installation.home());
  // The names cover a space, a traversal, a separator, a quote, bytes outside ASCII and a trailing
  // newline; each is refused with status 1 and nothing on standard output.
  for (const std::string name : {"a b", "../x", "a/b", "it's", "gr\xc3\xbcppe", "web\n"}) {
    ProcessResult result = installation.Run({"-a", "-g", name, "-q"});
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.out, "") << name;
    EXPECT_EQ(result.err, "Error: invalid group name '" + name + kRefusedSuffix) << name;
  }
  EXPECT_TRUE(daemon.Requests().empty());
  // No file step ran: neither x nor the agent-groups directory appears.
  EXPECT_FALSE(PathExists(installation.Path("x")));
  EXPECT_FALSE(PathExists(installation.Path("queue/agent-groups")));
}

TEST(CreateGroupE2E, MissingTemplateWarnsOnceAndSucceeds) {
  REQUIRE_ROOT_TO_PROVISION();
  GroupInstallation installation;
  std::string template_path = installation.Path("etc/shared/agent-template.conf");
  // Removing the template makes its read fail during creation.
  ASSERT_EQ(::unlink(template_path.c_str()), 0);
  ProcessResult result = installation.Run({"-a", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The failed read is only a warning, printed on standard output before the success line with the
  // underlying open error; the status stays 0 and standard error empty.
  EXPECT_EQ(result.out, "Warning: failed to read template file " + template_path + ": open " + template_path +
                            ": no such file or directory\nGroup 'web' created.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Inspect(installation.Path("etc/shared/web")).is_directory);
  // The group directory and the empty group file are still made, but no agent.conf is written
  // without a template.
  EXPECT_FALSE(PathExists(installation.Path("etc/shared/web/agent.conf")));
  EXPECT_EQ(Inspect(installation.Path("queue/agent-groups/web")).size, 0);
}

TEST(CreateGroupE2E, LeftOverDirectoryIsReusedAndKeepsOtherFiles) {
  REQUIRE_ROOT_TO_PROVISION();
  GroupInstallation installation;
  MakeDirs(installation.Path("etc/shared/web"));
  // A directory left from an earlier attempt, at the wrong mode 0700 and with an agent.conf longer
  // than the template.
  ASSERT_EQ(::chmod(installation.Path("etc/shared/web").c_str(), 0700), 0);
  WriteFile(installation.Path("etc/shared/web/agent.conf"), "old configuration, much longer than the template " +
                                                                 std::string(200, 'x'));
  WriteFile(installation.Path("etc/shared/web/extra.txt"), "keep me");
  ProcessResult result = installation.Run({"-a", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Group 'web' created.\n");
  // ExpectProvisioned compares the whole file, so the old conf must be replaced with no tail left,
  // and the mode reset to 0770.
  ExpectProvisioned(installation, "web");
  EXPECT_EQ(ReadFile(installation.Path("etc/shared/web/extra.txt")), "keep me");
}

TEST(CreateGroupE2E, FailurePartWayKeepsWhatWasDoneAndNamesTheStep) {
  GroupInstallation installation;
  // A file where the agent-groups directory belongs stops step by step
  // provisioning after the group directory.
  MakeDirs(installation.Path("queue"));
  WriteFile(installation.Path("queue/agent-groups"), "");
  ProcessResult result = installation.Run({"-a", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // As root the run gets past the group directory and its agent.conf and fails at the mkdir on the
  // planted file; without root it already fails at the chown of the group directory, so only the
  // message prefix is fixed because the reason after it depends on the system.
  if (RunningAsRoot()) {
    EXPECT_EQ(result.err, "failed to create agent-groups directory: mkdir " +
                              installation.Path("queue/agent-groups") + ": not a directory\n");
    EXPECT_EQ(ReadFile(installation.Path("etc/shared/web/agent.conf")), GroupTemplateContent());
  } else {
    EXPECT_EQ(result.err.rfind("failed to set ownership for group directory: chown " +
                                   installation.Path("etc/shared/web") + ": ",
                               0),
              0u)
        << result.err;
  }
  // Nothing is rolled back: the inserted row and the group directory remain.
  EXPECT_EQ(GroupRows(installation), R"(ok [{"name":"web"}])");
  EXPECT_TRUE(Inspect(installation.Path("etc/shared/web")).is_directory);

  // The row is there, so repeating the command stops at the existence check.
  ProcessResult again = installation.Run({"-a", "-g", "web", "-q"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: group already exists\n");
}

TEST(CreateGroupE2E, PlantedLinksAreNeitherWrittenNorHandedOver) {
  REQUIRE_ROOT_TO_PROVISION();
  GroupInstallation installation;
  std::string victim = installation.Path("victim");
  WriteFile(victim, "precious");
  const PathFacts victim_before = Inspect(victim);
  MakeDirs(installation.Path("etc/shared/web"));
  std::string conf = installation.Path("etc/shared/web/agent.conf");
  // agent.conf is made a symbolic link to a file outside the shared tree before creation runs.
  ASSERT_EQ(::symlink(victim.c_str(), conf.c_str()), 0);

  ProcessResult result = installation.Run({"-a", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 1);
  // The open error is the one given for a link that is not followed: the write is reported as a
  // warning on standard output, the ownership step fails with the same error on standard error,
  // and the status is 1.
  EXPECT_EQ(result.out, "Warning: failed to write agent.conf file " + conf + ": open " + conf +
                            ": too many levels of symbolic links\n");
  EXPECT_EQ(result.err, "failed to set ownership for agent.conf: open " + conf +
                            ": too many levels of symbolic links\n");
  EXPECT_EQ(ReadFile(victim), "precious");

  // The same for the group file inside the agent-groups directory.
  MakeDirs(installation.Path("queue/agent-groups"));
  std::string group_file = installation.Path("queue/agent-groups/db");
  ASSERT_EQ(::symlink(victim.c_str(), group_file.c_str()), 0);
  // A different group is used because the first run left a row for web, which would stop at the
  // existence check.
  ProcessResult second = installation.Run({"-a", "-g", "db", "-q"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "failed to create group file: open " + group_file + ": too many levels of symbolic links\n");
  EXPECT_EQ(ReadFile(victim), "precious");
  // Besides its content, the link target keeps its owner, group and mode, so no chown or chmod
  // went through the link.
  PathFacts victim_after = Inspect(victim);
  EXPECT_EQ(victim_after.uid, victim_before.uid);
  EXPECT_EQ(victim_after.gid, victim_before.gid);
  EXPECT_EQ(victim_after.permissions, victim_before.permissions);
}

TEST(CreateGroupE2E, GroupNamedLikeAnAgentKeepsThatAgentsFile) {
  REQUIRE_ROOT_TO_PROVISION();
  GroupInstallation installation;
  MakeDirs(installation.Path("queue/agent-groups"));
  WriteFile(installation.Path("queue/agent-groups/001"), "db");
  // The group name 001 gives the same path as agent 001's file in queue/agent-groups.
  ProcessResult result = installation.Run({"-a", "-g", "001", "-q"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The existing content stays instead of being truncated to an empty group file, yet the mode is
  // still set to 0660.
  EXPECT_EQ(ReadFile(installation.Path("queue/agent-groups/001")), "db");
  EXPECT_EQ(Inspect(installation.Path("queue/agent-groups/001")).permissions, 0660u);
}

TEST(CreateGroupE2E, PromptAnswers) {
  GroupInstallation installation;
  const std::string prompt = "Do you want to create the group 'web'? [y/N]: ";
  // Every answer but the word y cancels: nothing is sent or created.
  for (const char* answer : {"Y\n", "yes\n", "n\n", "\n", "", " no y\n"}) {
    // The answer is fed on standard input; the empty string means end of input with no line at
    // all.
    ProcessResult result = installation.Run({"-a", "-g", "web"}, std::string(answer));
    EXPECT_EQ(result.status, 0) << answer;
    EXPECT_EQ(result.out, prompt + "Cancelled.\n") << answer;
    EXPECT_EQ(result.err, "") << answer;
  }
  EXPECT_EQ(GroupRows(installation), "ok []");
  EXPECT_FALSE(PathExists(installation.Path("etc/shared/web")));

  // The cancelled runs create nothing and so need no root; everything after this line creates
  // groups.
  if (!RunningAsRoot()) GTEST_SKIP() << "confirmed creation changes owners; needs root";
  // Text after a leading y does not matter, while "Y", "yes" and " no y" all cancelled.
  ProcessResult confirmed = installation.Run({"-a", "-g", "web"}, std::string("y please\n"));
  EXPECT_EQ(confirmed.status, 0) << confirmed.err;
  EXPECT_EQ(confirmed.out, prompt + "Group 'web' created.\n");
  ProcessResult plain_y = installation.Run({"-a", "-g", "db"}, std::string("y\n"));
  EXPECT_EQ(plain_y.out, "Do you want to create the group 'db'? [y/N]: Group 'db' created.\n");
  // -q shows no prompt and reads nothing, not even the "n" waiting there.
  ProcessResult quiet = installation.Run({"-a", "-g", "app", "-q"}, std::string("n\n"));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "Group 'app' created.\n");
  EXPECT_EQ(GroupRows(installation), R"(ok [{"name":"app"},{"name":"db"},{"name":"web"}])");
}

// Insert replies as the fake daemon scripts them: only "ok" and "ok []"
// let creation go on.
TEST(CreateGroupE2E, InsertReplies) {
  struct Case {
    const char* reply;
    int status;
    const char* err;
  } cases[] = {
      {"ok", 0, ""},
      {"ok []", 0, ""},
      {R"(ok [{"id":1}])", 1, "API error: unexpected response: [{\"id\":1}]\n"},
      {"ok {}", 1, "API error: unexpected response: {}\n"},
      {"err 2067 - UNIQUE constraint failed: group.name", 1,
       "API error: Error 2067 - UNIQUE constraint failed: group.name\n"},
  };
  // Gives each case its own group name, g0, g1 and so on, which the insert statement is checked
  // against.
  int index = 0;
  for (const Case& c : cases) {
    // Accepted replies go on to provisioning, which needs root; without it only the refused
    // replies are run.
    if (c.status == 0 && !RunningAsRoot()) continue;
    GroupInstallation installation(GroupInstallation::Daemon::kNone);
    FakeDaemon daemon(installation.home());
    daemon.Reply("ok []");  // the group listing
    daemon.Reply(c.reply);  // the insert
    std::string group = "g" + std::to_string(index++);
    ProcessResult result = installation.Run({"-a", "-g", group, "-q"});
    EXPECT_EQ(result.status, c.status) << c.reply;
    EXPECT_EQ(result.err, c.err) << c.reply;
    std::vector<std::string> requests = daemon.Requests();
    // Exactly two requests are sent: the listing and the insert, so a refused reply stops before
    // any further statement.
    ASSERT_EQ(requests.size(), 2u) << c.reply;
    EXPECT_EQ(requests[1], "global sql insert into `group` (name) values ('" + group + "')");
    // The tree exists exactly when the reply was accepted.
    EXPECT_EQ(PathExists(installation.Path("etc/shared/" + group)), c.status == 0) << c.reply;
    EXPECT_EQ(PathExists(installation.Path("queue/agent-groups")), c.status == 0) << c.reply;
  }
}

TEST(CreateGroupE2E, DatabaseFailureIsReportedWithoutPrefix) {
  GroupInstallation installation(GroupInstallation::Daemon::kNone);  // no socket at all
  ProcessResult result = installation.Run({"-a", "-g", "web", "-q"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The connection failure is printed as it is, with no "Error: " prefix, and it names the socket
  // path; nothing is provisioned.
  EXPECT_EQ(result.err.rfind("Error: ", 0), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(installation.Path("queue/db/wdb")), std::string::npos) << result.err;
  EXPECT_FALSE(PathExists(installation.Path("etc/shared/web")));
}

}  // namespace
}  // namespace kestrelon::testing
