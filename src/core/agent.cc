/*
 * Removes an agent from one group for the front end. A lookup first confirms the agent and reads
 * its group list, and the removal runs only if the group is on that list. The result is a sentence
 * for the user, or an error passed through unchanged.
 */
#include "src/core/agent.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "src/agent/api_client.h"
#include "src/agent/operations.h"
#include "src/support/format.h"

namespace kestrelon::core {

using support::Error;
using support::Format;
using support::Result;

const Agent DefaultAgent{};

namespace {

// A new client that lives, with its connection, until the process ends.
agent::APIClient& ClientForTheProcess() {
  // A deque never moves existing elements on emplace_back, so every reference handed out stays
  // valid for the rest of the process.
  static std::deque<agent::APIClient> clients;
  return clients.emplace_back(agent::NewAPIClient());
}

std::vector<std::string> FirstAgentGroups(const agent::AgentResponse& lookup) {
  if (!lookup.AffectedItems.has_value() || lookup.AffectedItems->empty()) return {};
  // Only the first returned agent counts; a missing group list reads as empty, which then fails
  // the membership check.
  return lookup.AffectedItems->front().Group.value_or(std::vector<std::string>{});
}

}  // namespace

Result<std::string> Agent::UnsetSingleGroupAgent(std::string_view agent_id, std::string_view group) const {
  Result<agent::AgentResponse> lookup = agent::GetAgents(agent::AgentIdList{{std::string(agent_id)}});
  if (!lookup.ok()) return lookup.error();
  if (lookup.value().TotalAffectedItems == 0) return Error(Format("Agent '%s' not found", agent_id));

  std::vector<std::string> groups = FirstAgentGroups(lookup.value());
  if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
    return Format("Agent '%s' is not in group '%s'", agent_id, group);
  }
  Result<agent::AgentResponse> removed = ClientForTheProcess().RemoveAgentFromGroup(agent_id, group);
  if (!removed.ok()) return removed.error();

  std::string message = Format("Agent '%s' removed from '%s'", agent_id, group);
  // Judged on the list read before the removal, whatever group comes next.
  if (groups.size() == 2) message += " Agent reassigned to group default.";
  return message;
}

}  // namespace kestrelon::core
