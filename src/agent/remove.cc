// Taking an agent out of groups: one group on a given client (with the
// choice of the agent's new current group, the check of it, and the
// per-agent group file kept in step), and every group but "default" on the
// process-wide client. Nothing is undone after a failure.
#include "src/agent/remove.h"

#include <string>
#include <vector>

#include "src/agent/agent_group_file.h"
#include "src/agent/api_client.h"
#include "src/agent/change_steps.h"
#include "src/agent/operations.h"
#include "src/agent/statements.h"
#include "src/support/format.h"
#include "src/support/log.h"
#include "src/support/output.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::LogDebug;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kDefaultGroup = "default";
constexpr std::string_view kAgentNotFound = "Error 1707 - Agent not found";

std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',', start)) {
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

// The agent's group column as it is before the removal.
Result<std::string> ReadCurrentGroup(APIClient& client, std::string_view agent_id) {
  LogDebug("Getting agent by ID: %s", agent_id);
  Result<std::string> data =
      SendStep(client, "Getting agent's current group: %s", statements::AgentGroupColumn(agent_id));
  if (!data.ok()) return data.error();
  Result<std::vector<agentGroupColumnRow>> rows =
      DecodeStep<agentGroupColumnRow>(data.value(), "error parsing agent response: ");
  if (!rows.ok()) return rows.error();
  if (rows.value().empty()) return LoggedError(Error(std::string(kAgentNotFound)));
  std::string current = std::move(rows.value().front().Group);
  LogDebug("Agent %s current group from agent table: %s", agent_id, current);
  return current;
}

// The agent must also come back from the membership statement.
Status CheckMemberships(APIClient& client, std::string_view agent_id) {
  Result<std::string> data =
      SendStep(client, "Getting agent's groups from belongs table: %s", statements::AgentWithGroupNames(agent_id));
  if (!data.ok()) return data.error();
  Result<std::vector<agentSyncRow>> rows =
      DecodeStep<agentSyncRow>(data.value(), "error parsing agent groups response: ");
  if (!rows.ok()) return rows.error();
  if (rows.value().empty()) return LoggedError(Error(std::string(kAgentNotFound)));
  LogDebug("Agent %s groups from belongs table: %v", agent_id, SplitAtCommas(rows.value().front().GroupNames));
  return Status::Ok();
}

// The group's ID from the first row, or nullopt when no group has the name.
Result<std::optional<int64_t>> LookUpGroupIdIfAny(APIClient& client, std::string_view group) {
  Result<std::string> data = SendStep(client, "Querying group ID: %s", statements::GroupIdByName(group));
  if (!data.ok()) return data.error();
  Result<std::vector<agentIDRow>> rows = DecodeStep<agentIDRow>(data.value(), "error parsing group response: ");
  if (!rows.ok()) return rows.error();
  if (rows.value().empty()) return std::optional<int64_t>();
  return std::optional<int64_t>(rows.value().front().ID);
}

// A missing file is nothing to delete; other failures are only logged.
void DeleteAgentGroupFileLogged(std::string_view agent_id) {
  Status removed = RemoveAgentGroupFile(agent_id);
  if (!removed.ok() && !removed.error().IsNotExist()) {
    support::LogError(support::Wrap("failed to remove agent group file: ", removed.error()));
  }
}

// The group does not exist: the agent only moves to "default".
Result<AgentResponse> MoveToDefaultOnly(APIClient& client, std::string_view agent_id, std::string_view group) {
  support::LogInfo("Group %s does not exist, updating agent %s to default group", group, agent_id);
  Result<std::string> updated =
      SendStep(client, "Updating agent to default group: %s", statements::SetAgentGroupDefault(agent_id));
  if (!updated.ok()) return updated.error();
  DeleteAgentGroupFileLogged(agent_id);
  return ChangeSucceeded();
}

Result<std::vector<groupNameRow>> ReadRemainingGroups(APIClient& client, std::string_view agent_id) {
  Result<std::string> data =
      SendStep(client, "Getting remaining groups: %s", statements::RemainingGroupNames(agent_id));
  if (!data.ok()) return data.error();
  return DecodeStep<groupNameRow>(data.value(), "error parsing remaining groups: ");
}

// The first remaining group when the agent left its current group, the
// current group when it left another one, "default" when none is left.
std::string ChooseNewGroup(const std::string& current, std::string_view removed,
                           const std::vector<groupNameRow>& remaining) {
  if (remaining.empty()) {
    LogDebug("No remaining groups, setting to default");
    return std::string(kDefaultGroup);
  }
  if (current == removed) {
    LogDebug("Setting to first remaining group: %s", remaining.front().Name);
    return remaining.front().Name;
  }
  LogDebug("Keeping current group: %s", current);
  return current;
}

// The file step: "default" deletes the file, any other group is written
// into it (the directory is not created here). Failures are only logged.
void MirrorRemoval(std::string_view agent_id, std::string_view new_group) {
  if (new_group == kDefaultGroup) {
    support::LogDebug("Deleting agent group file of agent %s", agent_id);
    DeleteAgentGroupFileLogged(agent_id);
    return;
  }
  support::LogDebug("Writing agent group file of agent %s: %s", agent_id, new_group);
  if (Status written = WriteAgentGroupFile(agent_id, new_group); !written.ok()) {
    support::LogError(support::Wrap("failed to write agent group file: ", written.error()));
  }
}

Result<AgentResponse> RemoveFromExistingGroup(APIClient& client, std::string_view agent_id, std::string_view group,
                                              int64_t group_id, const std::string& current) {
  support::LogInfo("Removing agent %s from group %s", agent_id, group);
  Result<std::string> deleted =
      SendStep(client, "Removing from belongs table: %s", statements::DeleteMembership(agent_id, group_id));
  if (!deleted.ok()) return deleted.error();
  Result<std::vector<groupNameRow>> remaining = ReadRemainingGroups(client, agent_id);
  if (!remaining.ok()) return remaining.error();
  std::string new_group = ChooseNewGroup(current, group, remaining.value());
  Result<std::string> updated =
      SendStep(client, "Updating agent table: %s", statements::SetAgentGroup(new_group, agent_id));
  if (!updated.ok()) return updated.error();
  if (Status verified = VerifyAgentGroup(client, agent_id, new_group); !verified.ok()) return verified.error();
  MirrorRemoval(agent_id, new_group);
  support::LogInfo("Successfully removed agent %s from group %s, new group: %s", agent_id, group, new_group);
  return ChangeSucceeded();
}

GroupResponse EmptyRemovalResponse() {
  GroupResponse response;
  response.AffectedItems.emplace();
  response.FailedItems.emplace();
  return response;
}

// The one record of the response names the agent as the caller gave it.
GroupResponse RemovalResponse(std::string_view agent_id, int64_t removed) {
  GroupResponse response = EmptyRemovalResponse();
  response.TotalAffectedItems = removed;
  AgentGroup record;
  record.AffectedAgents = std::vector<std::string>{std::string(agent_id)};
  response.AffectedItems->push_back(std::move(record));
  return response;
}

// The groups of the first agent of a lookup; none when the lookup found no
// agent or the agent has no group.
std::vector<std::string> FirstAgentGroups(const AgentResponse& lookup) {
  if (lookup.TotalAffectedItems == 0 || !lookup.AffectedItems.has_value() || lookup.AffectedItems->empty()) {
    return {};
  }
  return lookup.AffectedItems->front().Group.value_or(std::vector<std::string>{});
}

}  // namespace

Result<AgentResponse> APIClient::RemoveAgentFromGroup(std::string_view agent_id, std::string_view group) {
  Result<std::string> current = ReadCurrentGroup(*this, agent_id);
  if (!current.ok()) return current.error();
  if (Status members = CheckMemberships(*this, agent_id); !members.ok()) return members.error();
  Result<std::optional<int64_t>> group_id = LookUpGroupIdIfAny(*this, group);
  if (!group_id.ok()) return group_id.error();
  if (!group_id.value().has_value()) return MoveToDefaultOnly(*this, agent_id, group);
  return RemoveFromExistingGroup(*this, agent_id, group, *group_id.value(), current.value());
}

Result<std::optional<AgentGroupsRemoval>> RemoveAgentFromGroupsWithReport(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::optional<AgentGroupsRemoval>();
  const std::string& agent_id = ids.front();
  Result<AgentResponse> lookup = GetAgents(AgentIdList{{agent_id}});
  if (!lookup.ok()) return lookup.error();
  std::vector<std::string> groups = FirstAgentGroups(lookup.value());
  if (groups.empty()) return std::optional<AgentGroupsRemoval>(AgentGroupsRemoval{EmptyRemovalResponse(), {}});

  std::vector<std::string> left;
  for (const std::string& group : groups) {
    if (group == kDefaultGroup) continue;
    Result<AgentResponse> removed = apiClient().RemoveAgentFromGroup(agent_id, group);
    if (!removed.ok()) {
      // The next removal waits on the daemon, so the line goes out now.
      support::Stdout().Write(Format("Error removing agent %s from group %s: %v\n", agent_id, group, removed.error()));
      support::Stdout().Flush();
      continue;
    }
    left.push_back(group);
  }
  int64_t count = static_cast<int64_t>(left.size());
  return std::optional<AgentGroupsRemoval>(AgentGroupsRemoval{RemovalResponse(agent_id, count), std::move(left)});
}

Result<std::optional<GroupResponse>> RemoveAgentFromGroups(const std::vector<std::string>& ids) {
  Result<std::optional<AgentGroupsRemoval>> removal = RemoveAgentFromGroupsWithReport(ids);
  if (!removal.ok()) return removal.error();
  if (!removal.value().has_value()) return std::optional<GroupResponse>();
  return std::optional<GroupResponse>(std::move(removal.value()->response));
}

}  // namespace kestrelon::agent
