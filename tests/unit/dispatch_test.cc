/*
 * Checks which single command the command-line tool runs for a given argument list. Each row is
 * parsed with the tool's own option declarations, turned into tool options, and passed to
 * RunChosenCommand with a RecordingCommands object. That object logs every command call as text
 * and returns one fixed status. Each row then compares the logged calls with at most one expected
 * call, and the returned status with an expected usage error. A separate test makes the recorder
 * fail, to check that a command's own error comes back as it is.
 */
#include "src/cli/dispatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cli/flag_set.h"
#include "src/cli/tool_options.h"

namespace kestrelon::cli {
namespace {

// Records each call as "name(arg,arg,...)" and answers with a fixed status.
class RecordingCommands final : public CommandSet {
 public:
  // Every command call, in the order made; the table expects at most one entry here.
  std::vector<std::string> calls;
  // Returned by every command. Left at its default it must count as ok, because rows that expect
  // no error require status.ok().
  support::Status answer;

  support::Status ShowGroups() override { return Record("showGroups()"); }
  support::Status ShowAgentsWithGroup(std::string_view group) override {
    return Record("showAgentsWithGroup(" + std::string(group) + ")");
  }
  support::Status ShowGroupFiles(std::string_view group) override {
    return Record("showGroupFiles(" + std::string(group) + ")");
  }
  support::Status ShowGroup(std::string_view id) override { return Record("showGroup(" + std::string(id) + ")"); }
  support::Status ShowSyncedAgent(std::string_view id) override {
    return Record("showSyncedAgent(" + std::string(id) + ")");
  }
  support::Status SetGroup(std::string_view id, std::string_view group, bool quiet, bool force) override {
    return Record("setGroup(" + std::string(id) + "," + std::string(group) + "," + Bool(quiet) + "," + Bool(force) +
                  ")");
  }
  support::Status CreateGroup(std::string_view group, bool quiet) override {
    return Record("createGroup(" + std::string(group) + "," + Bool(quiet) + ")");
  }
  support::Status UnsetGroup(std::string_view id, std::string_view group, bool quiet) override {
    return Record("unsetGroup(" + std::string(id) + "," + std::string(group) + "," + Bool(quiet) + ")");
  }
  support::Status RemoveGroup(std::string_view group, bool quiet) override {
    return Record("removeGroup(" + std::string(group) + "," + Bool(quiet) + ")");
  }

 private:
  // Writes the flags as words, so expected strings read like setGroup(1,web,true,true).
  static std::string Bool(bool value) { return value ? "true" : "false"; }
  // Every override ends here, so a single assignment to answer sets the result of whichever
  // command dispatch picks.
  support::Status Record(std::string call) {
    calls.push_back(std::move(call));
    return answer;
  }
};

// Parses args with the tool's declared options. A refused list or a help request fails the
// expectation, and std::get then throws std::bad_variant_access, which ends the test.
ToolOptions Options(const std::vector<std::string>& args) {
  ParseOutcome outcome = ParseFlags(DeclareToolOptions(), args);
  EXPECT_TRUE(std::holds_alternative<ParsedFlags>(outcome)) << ::testing::PrintToString(args);
  return ToToolOptions(std::get<ParsedFlags>(outcome));
}

struct DispatchCase {
  std::vector<std::string> args;
  std::string call;   // the one command expected to run, or "" for none
  std::string error;  // the usage error expected, or "" for none
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

// An empty call means no command may run, and an empty error means the status must be ok.
TEST_P(DispatchTest, ChoosesOneCommand) {
  const DispatchCase& c = GetParam();
  RecordingCommands commands;
  support::Status status = RunChosenCommand(Options(c.args), commands);
  if (c.call.empty()) {
    EXPECT_TRUE(commands.calls.empty()) << ::testing::PrintToString(commands.calls);
  } else {
    // Comparing with a one-element vector also fails if dispatch ran a second command.
    EXPECT_EQ(commands.calls, std::vector<std::string>{c.call});
  }
  if (c.error.empty()) {
    EXPECT_TRUE(status.ok()) << status.error().text();
  } else {
    // Asserting rather than expecting means error() is never read from an ok status.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), c.error);
  }
}

// The rows show the choice order -l, -c, -a, -s, -S, -r: {-c,-g,web,-a,-s} runs showGroupFiles,
// and -s wins over both -S and -r. Once a row is chosen, its missing input is a usage error with
// no fallback, as {-a,-s,-i,001} shows. An empty -i or -g counts as absent, so {-a,-i,"",-g,web}
// creates the group. Parsing stops at "extra", so the -g after it is never seen.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchTest,
    ::testing::Values(
        DispatchCase{{}, "showGroups()", ""},
        DispatchCase{{"-g", "web"}, "showGroups()", ""},
        DispatchCase{{"-q", "-j", "-d", "-f", "-i", "001"}, "showGroups()", ""},
        DispatchCase{{"-l"}, "showGroups()", ""},
        DispatchCase{{"-l", "-g", ""}, "showGroups()", ""},
        DispatchCase{{"-l", "-g", "web", "-r"}, "showAgentsWithGroup(web)", ""},
        DispatchCase{{"-l", "extra", "-g", "web"}, "showGroups()", ""},
        DispatchCase{{"-c", "-g", "web", "-a", "-s"}, "showGroupFiles(web)", ""},
        DispatchCase{{"-c"}, "", "Error: Missing group ID"},
        DispatchCase{{"-c", "-g", ""}, "", "Error: Missing group ID"},
        DispatchCase{{"-c", "-a", "-i", "1"}, "", "Error: Missing group ID"},
        DispatchCase{{"-a", "-i", "001", "-g", "web", "-s"}, "setGroup(001,web,false,false)", ""},
        DispatchCase{{"-a", "-f", "-q", "-i", "1", "-g", "web"}, "setGroup(1,web,true,true)", ""},
        DispatchCase{{"-a", "-g", "web", "-q"}, "createGroup(web,true)", ""},
        DispatchCase{{"-a", "-i", "", "-g", "web"}, "createGroup(web,false)", ""},
        DispatchCase{{"-a", "-i", "001"}, "", "Error: Missing agent ID or group"},
        DispatchCase{{"-a", "-s", "-i", "001"}, "", "Error: Missing agent ID or group"},
        DispatchCase{{"-s", "-i", "001", "-S", "-r"}, "showGroup(001)", ""},
        DispatchCase{{"-i", "5", "-i", "7", "-s"}, "showGroup(7)", ""},
        DispatchCase{{"-s", "-g", "web"}, "", "Error: Missing agent ID"},
        DispatchCase{{"-S", "-i", "001", "-r"}, "showSyncedAgent(001)", ""},
        DispatchCase{{"-S"}, "", "Error: Missing agent ID"},
        DispatchCase{{"-r", "-i", "001"}, "unsetGroup(001,,false)", ""},
        DispatchCase{{"-r", "-i", "001", "-g", "web", "-q"}, "unsetGroup(001,web,true)", ""},
        DispatchCase{{"-r", "-g", "web"}, "removeGroup(web,false)", ""},
        DispatchCase{{"-r"}, "", "Error: Missing agent ID or group"},
        // Switched off again, an option no longer chooses its row.
        DispatchCase{{"-r", "-g", "web", "-r=false"}, "showGroups()", ""}));

// SameAs holds for copies of one error but not for a new error with equal text, so this checks
// that the command's failure is returned rather than rebuilt or wrapped.
TEST(DispatchTest, CommandErrorComesBackUnchanged) {
  RecordingCommands commands;
  support::Error failure("API error: error connecting to Kestrelon DB socket: gone");
  commands.answer = failure;
  support::Status status = RunChosenCommand(Options({"-s", "-i", "001"}), commands);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().SameAs(failure));
}

}  // namespace
}  // namespace kestrelon::cli
