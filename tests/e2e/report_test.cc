// The report commands end to end: the real tool against a real kestrelon-dbd
// on a temporary installation.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/dbd_instance.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {
namespace {

// A small fleet: web (1, 2), db (2, 4), an empty group; agent 3 in no group
// and with no current group, agent 5 in no group but with "default" as its
// current group; 000 is the server and never counts as unassigned.
const std::vector<std::string> kFleet = {
    "INSERT INTO `group` (id, name) VALUES (1, 'web'), (2, 'db'), (3, 'empty')",
    "INSERT INTO agent (id, name, `group`, sync_status) VALUES "
    "(0, 'server', NULL, 'synced'), (1, 'web-01', 'web', 'synced'), (2, 'web&<db>', 'db', 'not synced'), "
    "(3, 'lonely', NULL, 'Synced'), (4, 'db-01', 'db', 'synced'), (5, 'spare', 'default', '')",
    "INSERT INTO belongs (id_agent, id_group) VALUES (1, 1), (2, 1), (2, 2), (4, 2)",
};

// Each test gets a fresh temporary home and a database daemon started on it. home_ is declared
// before dbd_ so it is constructed first, which lets dbd_'s initializer use home_.path();
// destruction runs in reverse, so dbd_ goes before the directory it lives in.
class ReportTest : public ::testing::Test {
 protected:
  ProcessResult Run(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.env["KESTRELON_HOME"] = home_.path();
    return RunProcess(GroupsBinary(), args, options);
  }
  // The directory where -c looks for a group's files, etc/shared/<group> under the home;
  // GroupPathThatIsAFileCannotBeListed turns this path into a regular file.
  std::string SharedDir(const std::string& group) { return home_.Join("etc/shared/" + group); }

  TempDir home_;
  DbdInstance dbd_{home_.path()};
};

// Seeds kFleet before each test; plain ReportTest leaves the database empty, as EmptyDatabase
// relies on.
class FleetReportTest : public ReportTest {
 protected:
  void SetUp() override { dbd_.Seed(kFleet); }
};

struct ReportCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// The label joins the arguments with trailing spaces, so {"-s", "-i", "2"} becomes "-s -i 2 " and
// each failure names its case.
void ExpectRun(const ProcessResult& result, const ReportCase& c) {
  std::string label;
  for (const std::string& arg : c.args) label += arg + " ";
  EXPECT_EQ(result.out, c.out) << label;
  EXPECT_EQ(result.err, c.err) << label;
  EXPECT_EQ(result.status, c.status) << label;
}

// Groups print sorted by name. Two agents are unassigned, 3 and 5, because 000 is excluded. With
// no arguments, or with -g but no -l, the tool prints the group listing. IDs print padded to three
// digits, so "1" and "001" both find web-01. Agent 5 has no belongs row yet shows its `group`
// column, "default"; agent 3, with neither, shows Null. Agent 3's sync_status is 'Synced', and it
// counts as not synchronized. Injection-like input appears literally in the "not found" output. A
// "../web" group name is rejected with status 1 by the name check.
TEST_F(FleetReportTest, TextReports) {
  const std::string groups = "Groups (3):\n  db (2)\n  empty (0)\n  web (2)\nUnassigned agents: 2.\n";
  const ReportCase cases[] = {
      {{}, groups, "", 0},
      {{"-l"}, groups, "", 0},
      {{"-g", "web"}, groups, "", 0},
      {{"-l", "-g", "web"}, "2 agent(s) in group 'web':\n  ID: 001  Name: web-01.\n  ID: 002  Name: web&<db>.\n", "", 0},
      {{"-l", "-g", "empty"}, "No agents found in group 'empty'.\n", "", 0},
      {{"-l", "-g", "nosuch"}, "No agents found in group 'nosuch'.\n", "", 0},
      {{"-l", "-g", "x' OR '1'='1"}, "No agents found in group 'x' OR '1'='1'.\n", "", 0},
      {{"-s", "-i", "2"}, "The agent 'web&<db>' with ID '002' belongs to groups: web, db.\n", "", 0},
      {{"-s", "-i", "001"}, "The agent 'web-01' with ID '001' belongs to groups: web.\n", "", 0},
      {{"-s", "-i", "3"}, "The agent 'lonely' with ID '003' belongs to groups: Null.\n", "", 0},
      {{"-s", "-i", "5"}, "The agent 'spare' with ID '005' belongs to groups: default.\n", "", 0},
      {{"-s", "-i", "99"}, "", "agent not found: 99\n", 1},
      {{"-s", "-i", "1' OR '1'='1"}, "", "agent not found: 1' OR '1'='1\n", 1},
      {{"-S", "-i", "1"}, "Agent '1' is synchronized.\n", "", 0},
      {{"-S", "-i", "2"}, "Agent '2' is not synchronized.\n", "", 0},
      {{"-S", "-i", "3"}, "Agent '3' is not synchronized.\n", "", 0},
      {{"-S", "-i", "0099"}, "", "agent not found: 0099\n", 1},
      {{"-c", "-g", "nosuch"}, "", "group not found: nosuch\n", 1},
      {{"-c", "-g", "empty"}, "0 files for 'empty' group:\n", "", 0},
      {{"-c", "-g", "../web"}, "",
       "invalid group name '../web': only alphanumeric characters, hyphens, and underscores are allowed\n", 1},
  };
  for (const ReportCase& c : cases) ExpectRun(Run(c.args), c);
}

TEST_F(FleetReportTest, JsonReports) {
  const ReportCase cases[] = {
      {{"-j", "-l"},
       "{\n  \"groups\": [\n"
       "    {\n      \"name\": \"db\",\n      \"count\": 2,\n      \"affected_agents\": null\n    },\n"
       "    {\n      \"name\": \"empty\",\n      \"count\": 0,\n      \"affected_agents\": null\n    },\n"
       "    {\n      \"name\": \"web\",\n      \"count\": 2,\n      \"affected_agents\": null\n    }\n"
       "  ],\n  \"total_groups\": 3,\n  \"unassigned_agents\": 2\n}\n",
       "", 0},
      {{"-j", "-l", "-g", "web"},
       "{\n  \"total_affected_items\": 2,\n  \"affected_items\": [\n"
       "    {\n      \"id\": \"001\",\n      \"name\": \"web-01\",\n      \"group\": null,\n      \"synced\": false\n    },\n"
       "    {\n      \"id\": \"002\",\n      \"name\": \"web\\u0026\\u003cdb\\u003e\",\n      \"group\": null,\n"
       "      \"synced\": false\n    }\n  ],\n  \"failed_items\": {}\n}\n",
       "", 0},
      {{"-j", "-l", "-g", "empty"},
       "{\n  \"total_affected_items\": 0,\n  \"affected_items\": [],\n  \"failed_items\": {}\n}\n", "", 0},
      {{"-j", "-s", "-i", "2"},
       "{\n  \"id\": \"002\",\n  \"name\": \"web\\u0026\\u003cdb\\u003e\",\n  \"group\": [\n    \"web\",\n"
       "    \"db\"\n  ],\n  \"synced\": false\n}\n",
       "", 0},
      {{"-j", "-S", "-i", "1"},
       "{\n  \"id\": \"001\",\n  \"name\": \"web-01\",\n  \"group\": [\n    \"web\"\n  ],\n  \"synced\": true\n}\n",
       "", 0},
      {{"-j", "-s", "-i", "3"},
       "{\n  \"id\": \"003\",\n  \"name\": \"lonely\",\n  \"group\": null,\n  \"synced\": false\n}\n", "", 0},
      {{"-j", "-s", "-i", "99"}, "", "agent not found: 99\n", 1},
      {{"-j", "-c", "-g", "empty"},
       "{\n  \"total_affected_items\": 0,\n  \"affected_items\": [],\n  \"failed_items\": {}\n}\n", "", 0},
  };
  for (const ReportCase& c : cases) ExpectRun(Run(c.args), c);
}

// Names print sorted and padded to the longest readable name plus two spaces. "agent.conf" has ten
// characters, so every bracket starts at column 12 after the indent. Hidden files count; the
// subdirectory and the dangling link are left out with warnings, and the run still exits 0.
TEST_F(FleetReportTest, GroupFilesAreListedAlignedWithWarningsForUnreadableEntries) {
  std::string dir = SharedDir("web");
  MakeDirs(dir + "/subdir");
  WriteFile(dir + "/agent.conf", "0123456789");
  WriteFile(dir + "/notes.txt", "notes.txt");
  WriteFile(dir + "/.hidden", "");
  // The link points nowhere, so reading through it fails while the entry still shows up in the
  // directory listing.
  ASSERT_EQ(::symlink("/nonexistent/target", (dir + "/dangling").c_str()), 0);

  ProcessResult text = Run({"-c", "-g", "web"});
  EXPECT_EQ(text.out,
            "3 files for 'web' group:\n"
            "  .hidden     [d41d8cd98f00b204e9800998ecf8427e]\n"
            "  agent.conf  [781e5e245d69b566979b86e28d23f2c7]\n"
            "  notes.txt   [a5d5286f1e67b6cd6876223e53f999c4]\n");
  EXPECT_EQ(text.status, 0);
  // One warning per unreadable entry, naming the entry, on standard error.
  EXPECT_NE(text.err.find("Warning: could not read file dangling: "), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("Warning: could not read file subdir: "), std::string::npos) << text.err;
  // Exactly two newlines means the two warnings are the only output on standard error.
  EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 2) << text.err;

  ProcessResult json = Run({"-j", "-c", "-g", "web"});
  EXPECT_EQ(json.out,
            "{\n  \"total_affected_items\": 3,\n  \"affected_items\": [\n"
            "    {\n      \"filename\": \".hidden\",\n      \"hash\": \"d41d8cd98f00b204e9800998ecf8427e\"\n    },\n"
            "    {\n      \"filename\": \"agent.conf\",\n      \"hash\": \"781e5e245d69b566979b86e28d23f2c7\"\n    },\n"
            "    {\n      \"filename\": \"notes.txt\",\n      \"hash\": \"a5d5286f1e67b6cd6876223e53f999c4\"\n    }\n"
            "  ],\n  \"failed_items\": {}\n}\n");
}

// Mode 0 blocks reads only for non-root users. The file is left out with a warning, the count
// drops to 0, and the status stays 0.
TEST_F(FleetReportTest, UnreadableFileIsLeftOutWhenNotRoot) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string dir = SharedDir("web");
  MakeDirs(dir);
  WriteFile(dir + "/secret.conf", "x");
  ASSERT_EQ(::chmod((dir + "/secret.conf").c_str(), 0), 0);
  ProcessResult result = Run({"-c", "-g", "web"});
  EXPECT_EQ(result.out, "0 files for 'web' group:\n");
  EXPECT_EQ(result.err.rfind("Warning: could not read file secret.conf: ", 0), 0u) << result.err;
  EXPECT_EQ(result.status, 0);
}

// Unlike an unreadable entry, an unreadable group directory stops the command with status 1 and
// nothing on standard output.
TEST_F(FleetReportTest, GroupPathThatIsAFileCannotBeListed) {
  MakeDirs(home_.Join("etc/shared"));
  WriteFile(SharedDir("web"), "not a directory");
  ProcessResult result = Run({"-c", "-g", "web"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("error reading group directory: ", 0), 0u) << result.err;
  EXPECT_EQ(result.status, 1);
}

TEST_F(ReportTest, EmptyDatabase) {
  const ReportCase cases[] = {
      {{"-l"}, "Groups (0):\nUnassigned agents: 0.\n", "", 0},
      {{"-j", "-l"}, "{\n  \"groups\": [],\n  \"total_groups\": 0,\n  \"unassigned_agents\": 0\n}\n", "", 0},
      {{"-l", "-g", "web"}, "No agents found in group 'web'.\n", "", 0},
  };
  for (const ReportCase& c : cases) ExpectRun(Run(c.args), c);
}

// No daemon is started, so the socket file is missing. Only the prefix up to the socket path is
// checked; the system's error text that follows is not.
TEST(ReportWithoutDaemonTest, MissingSocketIsReportedWithStatusOne) {
  TempDir home;
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = home.path();
  ProcessResult result = RunProcess(GroupsBinary(), {"-l"}, options);
  EXPECT_EQ(result.out, "");
  const std::string prefix = "API error: error connecting to Kestrelon DB socket: dial unix " + home.path() +
                             "/queue/db/wdb: ";
  EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace kestrelon::testing
