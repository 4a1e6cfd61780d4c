/*
 * Maps the parsed options to one command of a CommandSet, runs it and ends the process.
 * CommandFunctions is the CommandSet used in production: each override forwards to the matching
 * free function, and RealCommands hands out one static instance of it. RunChosenCommand checks the
 * option flags in a fixed priority and returns missing-argument errors without running any
 * command. Dispatch turns the outcome into an exit status through logExit.
 */
#include "src/cli/dispatch.h"

#include "src/cli/commands.h"
#include "src/cli/exit.h"

namespace kestrelon::cli {

namespace {

class CommandFunctions final : public CommandSet {
 public:
  support::Status ShowGroups() override { return showGroups(); }
  support::Status ShowAgentsWithGroup(std::string_view group) override { return showAgentsWithGroup(group); }
  support::Status ShowGroupFiles(std::string_view group) override { return showGroupFiles(group); }
  support::Status ShowGroup(std::string_view agent_id) override { return showGroup(agent_id); }
  support::Status ShowSyncedAgent(std::string_view agent_id) override { return showSyncedAgent(agent_id); }
  support::Status SetGroup(std::string_view agent_id, std::string_view group, bool quiet, bool force) override {
    return setGroup(agent_id, group, quiet, force);
  }
  support::Status CreateGroup(std::string_view group, bool quiet) override { return createGroup(group, quiet); }
  support::Status UnsetGroup(std::string_view agent_id, std::string_view group, bool quiet) override {
    return unsetGroup(agent_id, group, quiet);
  }
  support::Status RemoveGroup(std::string_view group, bool quiet) override { return removeGroup(group, quiet); }
};

support::Error MissingGroup() { return support::Error("Error: Missing group ID"); }
support::Error MissingAgent() { return support::Error("Error: Missing agent ID"); }
support::Error MissingAgentOrGroup() { return support::Error("Error: Missing agent ID or group"); }

bool NoCommandOption(const ToolOptions& o) {
  // With none of these options set, the tool shows the groups, as -l does without -g.
  return !o.list && !o.config_files && !o.add && !o.show_groups && !o.show_sync && !o.remove;
}

support::Status RunAdd(const ToolOptions& o, CommandSet& commands) {
  // -a with -i and -g assigns the group, and -g alone creates it. With only -i, or neither, it is
  // an error.
  if (!o.agent_id.empty() && !o.group.empty()) return commands.SetGroup(o.agent_id, o.group, o.quiet, o.force);
  if (!o.group.empty()) return commands.CreateGroup(o.group, o.quiet);
  return MissingAgentOrGroup();
}

support::Status RunRemove(const ToolOptions& o, CommandSet& commands) {
  // With -i set, UnsetGroup runs even when -g is empty, and an empty group means every group of
  // the agent.
  if (!o.agent_id.empty()) return commands.UnsetGroup(o.agent_id, o.group, o.quiet);
  if (!o.group.empty()) return commands.RemoveGroup(o.group, o.quiet);
  return MissingAgentOrGroup();
}

}  // namespace

CommandSet& RealCommands() {
  static CommandFunctions commands;
  return commands;
}

support::Status RunChosenCommand(const ToolOptions& o, CommandSet& commands) {
  if (NoCommandOption(o)) return commands.ShowGroups();
  if (o.list) return o.group.empty() ? commands.ShowGroups() : commands.ShowAgentsWithGroup(o.group);
  if (o.config_files) return o.group.empty() ? MissingGroup() : commands.ShowGroupFiles(o.group);
  if (o.add) return RunAdd(o, commands);
  if (o.show_groups) return o.agent_id.empty() ? MissingAgent() : commands.ShowGroup(o.agent_id);
  if (o.show_sync) return o.agent_id.empty() ? MissingAgent() : commands.ShowSyncedAgent(o.agent_id);
  // This is reached only when o.remove is set: NoCommandOption has ruled out all flags being off,
  // and the branches above have handled the other flags.
  return RunRemove(o, commands);
}

void Dispatch(const ToolOptions& options, CommandSet& commands) {
  support::Status status = RunChosenCommand(options, commands);
  // logExit never returns, so logExit(0) runs only on success.
  if (!status.ok()) logExit(1, status.error());
  logExit(0);
}

}  // namespace kestrelon::cli
