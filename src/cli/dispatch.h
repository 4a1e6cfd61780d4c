#pragma once

#include <string_view>

#include "src/cli/tool_options.h"
#include "src/support/result.h"

namespace kestrelon::cli {

// The nine commands the dispatch can choose from. The real set forwards to
// the command functions of commands.h; tests substitute a recording one.
class CommandSet {
 public:
  virtual ~CommandSet() = default;
  virtual support::Status ShowGroups() = 0;
  virtual support::Status ShowAgentsWithGroup(std::string_view group) = 0;
  virtual support::Status ShowGroupFiles(std::string_view group) = 0;
  virtual support::Status ShowGroup(std::string_view agent_id) = 0;
  virtual support::Status ShowSyncedAgent(std::string_view agent_id) = 0;
  virtual support::Status SetGroup(std::string_view agent_id, std::string_view group, bool quiet, bool force) = 0;
  virtual support::Status CreateGroup(std::string_view group, bool quiet) = 0;
  virtual support::Status UnsetGroup(std::string_view agent_id, std::string_view group, bool quiet) = 0;
  virtual support::Status RemoveGroup(std::string_view group, bool quiet) = 0;
};

// The commands of commands.h.
CommandSet& RealCommands();

// Picks the one command the options ask for, first match wins:
//   no -l -c -a -s -S -r: ShowGroups; -l: ShowAgentsWithGroup(-g) or ShowGroups;
//   -c: ShowGroupFiles(-g); -a: SetGroup(-i, -g, -q, -f) or CreateGroup(-g, -q);
//   -s: ShowGroup(-i); -S: ShowSyncedAgent(-i);
//   -r: UnsetGroup(-i, -g, -q) or RemoveGroup(-g, -q).
// Runs it and returns its outcome; a missing -i / -g gives the error
// "Error: Missing group ID", "Error: Missing agent ID" or
// "Error: Missing agent ID or group" without running anything.
support::Status RunChosenCommand(const ToolOptions& options, CommandSet& commands);

// Runs the chosen command and ends the process: logExit(1, error) on an
// error, logExit(0) otherwise.
[[noreturn]] void Dispatch(const ToolOptions& options, CommandSet& commands);

}  // namespace kestrelon::cli
