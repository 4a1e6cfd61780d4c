// Assignment of one agent to one group. It is exclusive: every membership of
// the agent is deleted, one membership in the group is inserted and the
// agent's group column is set. The column is read back, and only after that
// check passes is the per-agent group file written. Nothing is undone after a
// failure: the statements already applied stay applied.
#include <string>
#include <vector>

#include "src/agent/agent_group_file.h"
#include "src/agent/api_client.h"
#include "src/agent/change_steps.h"
#include "src/agent/statements.h"
#include "src/support/format.h"
#include "src/support/log.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::LogDebug;
using support::Result;
using support::Status;

namespace {

// The group's ID; among groups of the same name the lowest ID wins.
Result<int64_t> LookUpGroupId(APIClient& client, std::string_view group) {
  Result<std::string> data = SendStep(client, "Querying group ID: %s", statements::FirstGroupIdByName(group));
  if (!data.ok()) return data.error();
  Result<std::vector<groupIDResponse>> rows = DecodeStep<groupIDResponse>(data.value(), "error parsing group ID: ");
  if (!rows.ok()) return rows.error();
  if (rows.value().empty()) return LoggedError(Error(Format("group not found: %s", group)));
  int64_t group_id = rows.value().front().ID;
  LogDebug("Found group ID: %d for group name: %s", group_id, group);
  return group_id;
}

Status CheckAgentExists(APIClient& client, std::string_view agent_id) {
  Result<std::string> data = SendStep(client, "Checking if agent exists: %s", statements::AgentIdById(agent_id));
  if (!data.ok()) return data.error();
  Result<std::vector<agentIDRow>> rows = DecodeStep<agentIDRow>(data.value(), "error parsing agent check: ");
  if (!rows.ok()) return rows.error();
  if (rows.value().empty()) return LoggedError(Error(Format("agent not found: %s", agent_id)));
  LogDebug("Agent %s exists", agent_id);
  return Status::Ok();
}

// Deletes every membership, inserts the one in the group and sets the
// agent's group column. The replies are not examined beyond their success.
Status ReplaceMemberships(APIClient& client, std::string_view agent_id, int64_t group_id, std::string_view group) {
  Result<std::string> cleared = SendStep(client, "Removing all existing group assignments: %s",
                                         statements::DeleteAgentMemberships(agent_id));
  if (!cleared.ok()) return cleared.error();
  Result<std::string> inserted = SendStep(client, "Adding agent to group in belongs table: %s",
                                          statements::InsertMembership(agent_id, group_id));
  if (!inserted.ok()) return inserted.error();
  Result<std::string> updated =
      SendStep(client, "Updating agent table: %s", statements::SetAgentGroup(group, agent_id));
  if (!updated.ok()) return updated.error();
  return Status::Ok();
}

// The file step: failures are logged and change nothing of the result.
void MirrorAssignment(std::string_view agent_id, std::string_view group) {
  support::LogDebug("Writing agent group file of agent %s: %s", agent_id, group);
  if (Status made = EnsureAgentGroupsDirectory(); !made.ok()) {
    support::LogError(support::Wrap("failed to create agent-groups directory: ", made.error()));
  }
  if (Status written = WriteAgentGroupFile(agent_id, group); !written.ok()) {
    support::LogError(support::Wrap("failed to write agent group file: ", written.error()));
  }
}

}  // namespace

Result<AgentResponse> APIClient::AddAgentToGroup(std::string_view agent_id, std::string_view group) {
  support::LogInfo("Adding agent %s to group %s", agent_id, group);
  Result<int64_t> group_id = LookUpGroupId(*this, group);
  if (!group_id.ok()) return group_id.error();
  if (Status exists = CheckAgentExists(*this, agent_id); !exists.ok()) return exists.error();
  if (Status replaced = ReplaceMemberships(*this, agent_id, group_id.value(), group); !replaced.ok()) {
    return replaced.error();
  }
  if (Status verified = VerifyAgentGroup(*this, agent_id, group); !verified.ok()) return verified.error();
  MirrorAssignment(agent_id, group);
  support::LogInfo("Successfully added agent %s to group %s", agent_id, group);
  return ChangeSucceeded();
}

}  // namespace kestrelon::agent
