/*
 * Declares the tool's option table and reads a parse result back into ToolOptions. Both functions
 * must use the same names, since a name read but never declared reads as off or empty. Only -i and
 * -g take text.
 */
#include "src/cli/tool_options.h"

namespace kestrelon::cli {

// Declaration order does not affect Listing, which sorts by byte order, so -S is listed before -a
// and every other lowercase name.
FlagSet DeclareToolOptions() {
  FlagSet flags;
  flags.DeclareOnOff("l", "List all groups");
  flags.DeclareOnOff("c", "List configuration files in group");
  flags.DeclareOnOff("a", "Add group to agent");
  flags.DeclareOnOff("f", "Force single group");
  flags.DeclareOnOff("s", "Show group of agent");
  flags.DeclareOnOff("S", "Show sync status of agent");
  flags.DeclareOnOff("r", "Remove group");
  flags.DeclareText("i", "Agent ID");
  flags.DeclareText("g", "Group ID");
  flags.DeclareOnOff("q", "Quiet mode (no confirmation)");
  flags.DeclareOnOff("j", "JSON output");
  flags.DeclareOnOff("d", "Debug mode");
  flags.DeclareOnOff("h", "Show help");
  return flags;
}

ToolOptions ToToolOptions(const ParsedFlags& parsed) {
  ToolOptions options;
  options.list = parsed.OnOff("l");
  options.config_files = parsed.OnOff("c");
  options.add = parsed.OnOff("a");
  options.force = parsed.OnOff("f");
  options.show_groups = parsed.OnOff("s");
  options.show_sync = parsed.OnOff("S");
  options.remove = parsed.OnOff("r");
  options.agent_id = parsed.Text("i");
  options.group = parsed.Text("g");
  options.quiet = parsed.OnOff("q");
  options.json = parsed.OnOff("j");
  options.debug = parsed.OnOff("d");
  options.help = parsed.OnOff("h");
  return options;
}

}  // namespace kestrelon::cli
