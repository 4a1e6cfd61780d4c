// The change commands on one agent: assignment to a group (setGroup) and
// removal from one group or from all groups (unsetGroup).
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "src/agent/api_client.h"
#include "src/agent/operations.h"
#include "src/agent/remove.h"
#include "src/cli/agent_id.h"
#include "src/cli/commands.h"
#include "src/cli/prompt.h"
#include "src/core/agent.h"
#include "src/support/format.h"
#include "src/support/log.h"
#include "src/support/output.h"

namespace kestrelon::cli {

using support::Error;
using support::Format;
using support::Result;
using support::Status;

namespace {

// CheckGroupListed lets this name through without finding it in the group listing.
constexpr std::string_view kDefaultGroup = "default";

// A new client for the changes of setGroup; it lives, with its connection,
// until the process ends.
agent::APIClient& ChangeClient() {
  // A deque does not move its elements on emplace_back, so references from earlier calls stay
  // valid. Each call adds one more client, and none is removed before the process ends.
  static std::deque<agent::APIClient> clients;
  return clients.emplace_back(agent::NewAPIClient());
}

bool Contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Only the first affected item is read. With no items, or no Group field, the list is empty.
std::vector<std::string> FirstAgentGroups(const agent::AgentResponse& lookup) {
  if (!lookup.AffectedItems.has_value() || lookup.AffectedItems->empty()) return {};
  return lookup.AffectedItems->front().Group.value_or(std::vector<std::string>{});
}

Result<agent::AgentResponse> LookUpAgent(const std::string& agent_id) {
  return agent::GetAgents(agent::AgentIdList{{agent_id}});
}

// The group must be listed, except "default", which the assignment checks itself.
Status CheckGroupListed(std::string_view group) {
  // The listing is fetched before the "default" check, so a failed fetch fails the command even
  // for "default".
  Result<agent::GroupResponse> groups = agent::GetAgentGroups();
  if (!groups.ok()) return groups.error();
  if (group == kDefaultGroup) return Status::Ok();
  if (groups.value().AffectedItems.has_value()) {
    for (const agent::AgentGroup& listed : *groups.value().AffectedItems) {
      if (listed.Name == group) return Status::Ok();
    }
  }
  return Error(Format("group not found: %s", group));
}

// -f: leave every other group first; the first failure ends the command.
Status LeaveOtherGroups(agent::APIClient& client, const std::string& agent_id, std::string_view group,
                        const std::vector<std::string>& groups) {
  // The target group is skipped so that -f does not remove it. Removals made before a failure stay
  // in place.
  for (const std::string& other : groups) {
    if (other == group) continue;
    support::LogInfo("Removing agent %s from group %s", agent_id, other);
    Result<agent::AgentResponse> removed = client.RemoveAgentFromGroup(agent_id, other);
    if (!removed.ok()) return removed.error();
  }
  return Status::Ok();
}

// Reads the agent back; an agent that no longer shows up is not checked.
Status VerifyAssignment(const std::string& agent_id, std::string_view group) {
  Result<agent::AgentResponse> lookup = LookUpAgent(agent_id);
  if (!lookup.ok()) return lookup.error();
  // A TotalAffectedItems of 0 means the agent no longer shows up, and then the group is not
  // checked.
  if (lookup.value().TotalAffectedItems > 0 && !Contains(FirstAgentGroups(lookup.value()), group)) {
    return Error(Format("verification failed: agent %s is not in group %s after assignment", agent_id, group));
  }
  return Status::Ok();
}

// Each line is flushed at once, so it is printed before any later step fails and ends the process.
void PrintLine(const std::string& text) {
  support::Stdout().Write(text);
  support::Stdout().Write("\n");
  support::Stdout().Flush();
}

Status UnsetOneGroup(std::string_view agent_id, std::string_view group) {
  // The message is printed exactly as UnsetSingleGroupAgent returns it.
  Result<std::string> message = core::DefaultAgent.UnsetSingleGroupAgent(agent_id, group);
  if (!message.ok()) return message.error();
  PrintLine(message.value());
  return Status::Ok();
}

// The sentence names the groups the agent did leave ("[web db]", or "[]"
// when every group was "default" or every removal failed).
Status UnsetAllGroups(std::string_view agent_id) {
  Result<std::optional<agent::AgentGroupsRemoval>> removal =
      agent::RemoveAgentFromGroupsWithReport({std::string(agent_id)});
  if (!removal.ok()) return removal.error();
  const agent::GroupResponse& response = removal.value()->response;
  // Any affected item selects the removal sentence. With none, the agent is reported as only in
  // "default".
  if (response.AffectedItems.has_value() && !response.AffectedItems->empty()) {
    PrintLine(Format("Agent '%s' removed from '%v'. Agent reassigned to group default.", agent_id,
                     removal.value()->groups_left));
  } else {
    PrintLine(Format("Agent '%s' is only assigned to group default.", agent_id));
  }
  return Status::Ok();
}

}  // namespace

// The steps run in a fixed order: normalize the ID, confirm, look up the agent, check the group,
// leave the other groups on -f, add, read back, then print. Declining the prompt returns Ok and
// changes nothing. The normalized ID is used from here on, so "7" is looked up as "007".
Status setGroup(std::string_view typed_id, std::string_view group, bool quiet, bool force) {
  const std::string agent_id = NormalizeAgentId(typed_id);
  if (!Confirm(Format("Do you want to add the group '%s' to the agent '%s'? [y/N]: ", group, agent_id), quiet)) {
    return Status::Ok();
  }
  Result<agent::AgentResponse> lookup = LookUpAgent(agent_id);
  if (!lookup.ok()) return lookup.error();
  if (lookup.value().TotalAffectedItems == 0) return Error(Format("agent not found: %s", agent_id));
  if (Status listed = CheckGroupListed(group); !listed.ok()) return listed;

  agent::APIClient& client = ChangeClient();
  if (force) {
    // The groups to leave come from the lookup made before the change client was created, not from
    // a fresh read.
    if (Status left = LeaveOtherGroups(client, agent_id, group, FirstAgentGroups(lookup.value())); !left.ok()) {
      return left;
    }
  }
  Result<agent::AgentResponse> added = client.AddAgentToGroup(agent_id, group);
  if (!added.ok()) return added.error();
  if (Status verified = VerifyAssignment(agent_id, group); !verified.ok()) return verified;
  PrintLine(Format("Group '%s' added to agent '%s'.", group, agent_id));
  return Status::Ok();
}

// The agent ID is used as typed, without NormalizeAgentId. An empty group means every group of the
// agent.
Status unsetGroup(std::string_view agent_id, std::string_view group, bool quiet) {
  std::string prompt = group.empty()
                           ? Format("Do you want to delete all groups of agent '%s'? [y/N]: ", agent_id)
                           : Format("Do you want to delete the group '%s' of agent '%s'? [y/N]: ", group, agent_id);
  if (!Confirm(prompt, quiet)) return Status::Ok();
  if (group.empty()) return UnsetAllGroups(agent_id);
  return UnsetOneGroup(agent_id, group);
}

}  // namespace kestrelon::cli
