// The command line of the real kestrelon-groups binary: option parsing, the
// help block, the usage errors of the dispatch, and the interrupt watcher.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {
namespace {

// The flag listing that follows "Usage of <binary>:" on every parser exit: one line per flag,
// uppercase -S sorted before the lowercase flags, and each flag that takes a value (-g, -i) shown
// with "string" and its description on a line of its own.
const char kListing[] =
    "  -S\tShow sync status of agent\n"
    "  -a\tAdd group to agent\n"
    "  -c\tList configuration files in group\n"
    "  -d\tDebug mode\n"
    "  -f\tForce single group\n"
    "  -g string\n"
    "    \tGroup ID\n"
    "  -h\tShow help\n"
    "  -i string\n"
    "    \tAgent ID\n"
    "  -j\tJSON output\n"
    "  -l\tList all groups\n"
    "  -q\tQuiet mode (no confirmation)\n"
    "  -r\tRemove group\n"
    "  -s\tShow group of agent\n";

// The help block expected for -h, with p put into the usage line and each example; unlike
// kListing, which -help and --help print with status 0, this block comes on standard error with
// status 1.
std::string HelpBlock(const std::string& p) {
  // The block opens with an empty line; adjacent literals between two "+ p +" join at compile
  // time, so each example line is two spaces, the program path, then its options and remark.
  return "\nUsage: " + p + " [options]\n\n" +
         "Options:\n"
         "  -l            List all groups. Combine with -g <group> to list agents in a group.\n"
         "  -s            Show groups an agent belongs to (requires -i <id>).\n"
         "  -S            Show synchronization status of an agent (requires -i <id>).\n"
         "  -c            List configuration files for a group (requires -g <group>).\n"
         "  -a            Add agent to group (requires -i <id> and -g <group>) or create a new group (requires -g "
         "<group>).\n"
         "  -r            Remove agent from group (requires -i <id>) or delete a group (requires -g <group>).\n"
         "  -i <id>       Agent ID (e.g., 001).\n"
         "  -g <group>    Group name.\n"
         "  -f            Force/Replace group assignment (use with -a to replace current groups instead of "
         "appending).\n"
         "  -j            Output in JSON format.\n"
         "  -q            Quiet mode (skip confirmation prompts).\n"
         "  -d            Debug mode (verbose output).\n"
         "  -h            Show this help message.\n\n"
         "Examples:\n"
         "  " + p + " -j -l                    # List all groups in JSON format\n"
         "  " + p + " -l                       # List all groups and member counts\n"
         "  " + p + " -l -g group1             # List all agents belonging to 'group1'\n"
         "  " + p + " -a -i 001 -g group1      # Add agent 001 to group1\n"
         "  " + p + " -a -f -i 001 -g group1   # Set agent 001 group to ONLY group1\n"
         "  " + p + " -r -i 001 -g group1      # Remove agent 001 from group1\n"
         "  " + p + " -s -i 001                # Show which groups agent 001 is in\n"
         "  " + p + " -c -g group1             # List files synced to group1\n";
}

// Standard error for a flag the parser rejects: its message on a line of its own, then the same
// listing --help prints; the cases pair it with status 2, e.g. Rejected("bad flag syntax: -=x").
std::string Rejected(const std::string& message) {
  return message + "\nUsage of " + GroupsBinary() + ":\n" + kListing;
}

// A report command reached with no database socket under the home directory:
// it prints nothing on standard output and one error line on standard error,
// which is neither a usage error of the dispatch nor the parser's listing.
constexpr char kCommandFailed[] = "<a command's own error line>";

// One run: the arguments after the binary, the exact standard output and standard error expected
// (err may instead be the kCommandFailed marker), and the exit status.
struct CliCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

class CliTest : public ::testing::TestWithParam<CliCase> {};

// Each case gets a fresh, empty home through KESTRELON_HOME, so no case can see a socket or group
// directory from another.
TEST_P(CliTest, WritesAndExits) {
  const CliCase& c = GetParam();
  TempDir home;  // no socket, no tree: a command that gets this far fails or is cancelled
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = home.path();
  ProcessResult result = RunProcess(GroupsBinary(), c.args, options);
  // Names the failing case by its arguments, since all cases share one test name apart from an
  // index.
  SCOPED_TRACE(::testing::PrintToString(c.args));
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  // A command failure is checked by shape, not text: exactly one line whose only newline is its
  // last byte ("x\n" gives find 1 == size 2 - 1), not a dispatch usage error, and without "Usage",
  // which both the listing and the help block contain.
  if (c.err == kCommandFailed) {
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    // rfind from position 0 can match only at the start, so it returns 0 exactly when err begins
    // with "Error: Missing".
    EXPECT_NE(result.err.rfind("Error: Missing", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find("Usage"), std::string::npos) << result.err;
  } else {
    EXPECT_EQ(result.err, c.err);
  }
}

// The cases show the parser's rules: after "--" nothing is read as a flag ("-c -- -g web" lacks a
// group), a stray word or a repeated -i is no error, a bad flag wins over -h on either side of it,
// an empty -g counts as missing, and "-i 1" is shown as agent '001'. -help and --help print the
// listing with status 0, while -h and --h=true print the help block with status 1.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliTest,
    ::testing::Values(
        // Reaching a report command.
        CliCase{{}, "", kCommandFailed, 1},
        CliCase{{"-l"}, "", kCommandFailed, 1},
        CliCase{{"-g", "web"}, "", kCommandFailed, 1},
        CliCase{{"-l", "extra", "-g", "web"}, "", kCommandFailed, 1},
        CliCase{{"--", "-x"}, "", kCommandFailed, 1},
        CliCase{{"-i", "5", "-i", "7", "-s"}, "", kCommandFailed, 1},
        // The parser's own exits.
        CliCase{{"-x"}, "", Rejected("flag provided but not defined: -x"), 2},
        CliCase{{"-l", "-x", "-h"}, "", Rejected("flag provided but not defined: -x"), 2},
        CliCase{{"-h", "-l=maybe"}, "", Rejected("invalid boolean value \"maybe\" for -l: parse error"), 2},
        CliCase{{"-l=maybe"}, "", Rejected("invalid boolean value \"maybe\" for -l: parse error"), 2},
        CliCase{{"-l", "-g"}, "", Rejected("flag needs an argument: -g"), 2},
        CliCase{{"---l"}, "", Rejected("bad flag syntax: ---l"), 2},
        CliCase{{"-=x"}, "", Rejected("bad flag syntax: -=x"), 2},
        CliCase{{"--help"}, "", "Usage of " + GroupsBinary() + ":\n" + kListing, 0},
        CliCase{{"-l", "-help"}, "", "Usage of " + GroupsBinary() + ":\n" + kListing, 0},
        // The help block wins over every command option.
        CliCase{{"-h"}, "", HelpBlock(GroupsBinary()), 1},
        CliCase{{"-l", "-h"}, "", HelpBlock(GroupsBinary()), 1},
        CliCase{{"-a", "-g", "web", "--h=true"}, "", HelpBlock(GroupsBinary()), 1},
        // Usage errors of the dispatch: no help block after them.
        CliCase{{"-c"}, "", "Error: Missing group ID\n", 1},
        CliCase{{"-c", "-g", ""}, "", "Error: Missing group ID\n", 1},
        CliCase{{"-c", "--", "-g", "web"}, "", "Error: Missing group ID\n", 1},
        CliCase{{"-a", "-i", "001"}, "", "Error: Missing agent ID or group\n", 1},
        CliCase{{"-s", "-g", "web"}, "", "Error: Missing agent ID\n", 1},
        CliCase{{"-S"}, "", "Error: Missing agent ID\n", 1},
        CliCase{{"-r"}, "", "Error: Missing agent ID or group\n", 1},
        // Change commands reached with standard input at its end: asked, cancelled.
        CliCase{{"-a", "-g", "web"}, "Do you want to create the group 'web'? [y/N]: Cancelled.\n", "", 0},
        CliCase{{"-a", "-i", "1", "-g", "web"},
                "Do you want to add the group 'web' to the agent '001'? [y/N]: Cancelled.\n", "", 0},
        CliCase{{"-r", "-g", "web"}, "Do you want to remove the 'web' group? [y/N]: Cancelled.\n", "", 0},
        CliCase{{"-r", "-i", "001"}, "Do you want to delete all groups of agent '001'? [y/N]: Cancelled.\n", "",
                0},
        CliCase{{"-r", "-i", "001", "-g", "web"},
                "Do you want to delete the group 'web' of agent '001'? [y/N]: Cancelled.\n", "", 0}));

// A listening socket at <home>/queue/db/wdb that never accepts: a client
// connects (the connection waits in the backlog) and then waits forever
// for its reply.
class SilentDaemon {
 public:
  // Creates queue/db first, as bind makes only the socket file and not the directories above it.
  explicit SilentDaemon(const std::string& home) {
    MakeDirs(home + "/queue/db");
    std::string path = home + "/queue/db/wdb";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its closing NUL; strncpy copies at most sizeof - 1 bytes, so
    // a longer path would be cut short and bound elsewhere, which this check reports.
    EXPECT_LT(path.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  // Copying is deleted so the descriptor is closed by exactly one object.
  ~SilentDaemon() { ::close(fd_); }
  SilentDaemon(const SilentDaemon&) = delete;
  SilentDaemon& operator=(const SilentDaemon&) = delete;

  // True once a client connection waits in the backlog.
  bool HasPendingConnection() const {
    // A zero timeout makes poll return at once; a listening socket reads as POLLIN when a
    // connection waits to be accepted, so a result of 1 means the tool has connected.
    pollfd fd{fd_, POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
};

// The signal has to land while the tool waits for the database reply; waiting for the pending
// connection first keeps it from arriving before -l gets that far.
TEST(InterruptTest, WhileWaitingForTheDatabase) {
  TempDir home;
  SilentDaemon daemon(home.path());
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = home.path();
  BackgroundProcess tool(GroupsBinary(), {"-l"}, options);
  ASSERT_TRUE(tool.WaitUntil([&] { return daemon.HasPendingConnection(); })) << "the tool never connected";
  tool.Signal(SIGINT);
  ProcessResult result = tool.Finish();
  EXPECT_EQ(result.out, "\n");
  EXPECT_EQ(result.err, "interrupted by user\n");
  EXPECT_EQ(result.status, 1);
}

// No socket is set up here: as the case table shows, the prompt for "-a -g web" comes before any
// database is needed, and SIGINT while it waits ends the run with status 1 instead of the
// "Cancelled." that end of input gives.
TEST(InterruptTest, WhileThePromptWaits) {
  TempDir home;
  ProcessOptions options;
  options.env["KESTRELON_HOME"] = home.path();
  const std::string prompt = "Do you want to create the group 'web'? [y/N]: ";
  BackgroundProcess tool(GroupsBinary(), {"-a", "-g", "web"}, options);
  ASSERT_TRUE(tool.WaitForStdout(prompt)) << "no prompt";
  tool.Signal(SIGINT);
  ProcessResult result = tool.Finish();
  EXPECT_EQ(result.out, prompt + "\n");
  EXPECT_EQ(result.err, "interrupted by user\n");
  EXPECT_EQ(result.status, 1);
  // Neither group directory exists afterwards, so the interrupt stopped the run before anything
  // was created.
  EXPECT_FALSE(PathExists(home.Join("etc/shared/web")));
  EXPECT_FALSE(PathExists(home.Join("queue/agent-groups/web")));
}

}  // namespace
}  // namespace kestrelon::testing
