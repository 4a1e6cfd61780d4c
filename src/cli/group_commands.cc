// The change commands that create and delete a group.
#include <string>
#include <vector>

#include "src/agent/operations.h"
#include "src/cli/commands.h"
#include "src/cli/exit.h"
#include "src/cli/prompt.h"
#include "src/support/format.h"
#include "src/support/group_name.h"
#include "src/support/output.h"

namespace kestrelon::cli {

using support::Format;
using support::Status;

namespace {

void PrintLine(const std::string& text) {
  support::Stdout().Write(text);
  support::Stdout().Write("\n");
  support::Stdout().Flush();
}

// "Group web removed." and, on a second line, the agents that were in it.
std::string RemovalReport(std::string_view group, const agent::GroupResponse& response) {
  std::string report = Format("Group %s removed.", group);
  const std::vector<std::string>* members = nullptr;
  if (response.AffectedItems.has_value() && !response.AffectedItems->empty()) {
    const auto& agents = response.AffectedItems->front().AffectedAgents;
    if (agents.has_value()) members = &*agents;
  }
  if (members != nullptr && !members->empty()) {
    report += Format("\nAffected agents: %v.", *members);
  } else {
    report += "\nNo affected agents.";
  }
  return report;
}

}  // namespace

Status createGroup(std::string_view group, bool quiet) {
  if (!Confirm(Format("Do you want to create the group '%s'? [y/N]: ", group), quiet)) return Status::Ok();
  support::Result<agent::GroupResponse> created = agent::CreateGroup(group);
  if (!created.ok()) {
    // A refused or taken name is reported here and ends the run at once.
    if (support::IsValidationError(created.error())) {
      support::Stderr().Write(Format("Error: %s\n", created.error().text()));
      logExit(1);
    }
    return created.error();
  }
  PrintLine(Format("Group '%s' created.", group));
  return Status::Ok();
}

Status removeGroup(std::string_view group, bool quiet) {
  if (!Confirm(Format("Do you want to remove the '%s' group? [y/N]: ", group), quiet)) return Status::Ok();
  support::Result<std::optional<agent::GroupResponse>> deleted = agent::DeleteGroups({std::string(group)});
  // Every failure of the deletion is reported on standard output, and the
  // command still succeeds.
  if (!deleted.ok()) {
    PrintLine(deleted.error().text());
    return Status::Ok();
  }
  if (!deleted.value().has_value()) return Status::Ok();
  PrintLine(RemovalReport(group, *deleted.value()));
  return Status::Ok();
}

}  // namespace kestrelon::cli
