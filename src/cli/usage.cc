/*
 * Builds the long help text for -h: a "Usage:" line, the fixed option section, then each example
 * indented by two blanks with the program path filled in. usage writes it to standard error and
 * ends with status 1 through logExit. This differs from the parser's -help listing, which ends
 * with 0.
 */
#include "src/cli/usage.h"

#include "src/cli/exit.h"
#include "src/support/format.h"
#include "src/support/output.h"

namespace kestrelon::cli {

namespace {

// Ends with the "Examples:" heading, so the lines HelpBlock appends follow it directly.
constexpr std::string_view kOptionLines =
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
    "Examples:\n";

// Each example line starts with the program path.
constexpr std::string_view kExampleLines[] = {
    "%s -j -l                    # List all groups in JSON format\n",
    "%s -l                       # List all groups and member counts\n",
    "%s -l -g group1             # List all agents belonging to 'group1'\n",
    "%s -a -i 001 -g group1      # Add agent 001 to group1\n",
    "%s -a -f -i 001 -g group1   # Set agent 001 group to ONLY group1\n",
    "%s -r -i 001 -g group1      # Remove agent 001 from group1\n",
    "%s -s -i 001                # Show which groups agent 001 is in\n",
    "%s -c -g group1             # List files synced to group1\n",
};

}  // namespace

std::string HelpBlock(std::string_view program) {
  std::string block = support::Format("\nUsage: %s [options]\n\n", program);
  block += kOptionLines;
  // Each entry is a format whose one argument is the program path; for "./tool" the first becomes
  // "  ./tool -j -l" followed by its aligned comment.
  for (std::string_view example : kExampleLines) {
    block += "  ";
    block += support::Format(example, program);
  }
  return block;
}

void usage(std::string_view program) {
  support::Stderr().Write(HelpBlock(program));
  logExit(1);
}

}  // namespace kestrelon::cli
