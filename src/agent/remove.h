#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/agent/records.h"
#include "src/support/result.h"

namespace kestrelon::agent {

// The outcome of taking an agent out of all its groups: the response that
// RemoveAgentFromGroups returns, and the names of the groups the agent did
// leave, in the order they were left (failed removals and "default" are not
// in it).
struct AgentGroupsRemoval {
  GroupResponse response;
  std::vector<std::string> groups_left;
};

// RemoveAgentFromGroups with the names of the groups left (same walk, same
// lines on standard output, same errors). An empty list gives nullopt.
support::Result<std::optional<AgentGroupsRemoval>> RemoveAgentFromGroupsWithReport(
    const std::vector<std::string>& ids);

}  // namespace kestrelon::agent
