// Group deletion: the existence check, the members noted, the row deleted,
// then the group's shared directory removed. Memberships, per-agent group
// files and the group file under agent-groups are left as they are.
#include <string>
#include <vector>

#include "src/agent/api_client.h"
#include "src/agent/installation.h"
#include "src/agent/operations.h"
#include "src/agent/rows.h"
#include "src/agent/statements.h"
#include "src/support/file_system.h"
#include "src/support/format.h"
#include "src/support/group_name.h"
#include "src/support/log.h"
#include "src/support/output.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::LogDebug;
using support::LogError;
using support::LogInfo;
using support::Result;
using support::Status;

namespace {

// Logs the error and hands it back, for the failures that are logged here.
Error Logged(Error error) {
  LogError(error);
  return error;
}

Status CheckGroupExists(APIClient& client, std::string_view group) {
  std::string query = statements::GroupIdByName(group);
  LogDebug("Checking if group exists: %s", query);
  Result<std::string> data = client.doRequest(query);
  if (!data.ok()) {
    LogError(data.error());
    return support::Wrap("API error when checking group: ", data.error());
  }
  Result<std::vector<groupIDResponse>> rows = DecodeRows<groupIDResponse>(data.value());
  if (!rows.ok()) {
    LogError(rows.error());
    return support::Wrap("error parsing group check response: ", rows.error());
  }
  if (rows.value().empty()) return Logged(Error("Error 1710 - The group does not exist"));
  return Status::Ok();
}

// The IDs of the group's agents, in listing order; empty when the listing
// fails, which is not reported.
std::vector<std::string> MemberIds(APIClient& client, std::string_view group) {
  std::vector<std::string> ids;
  Result<AgentResponse> members = client.GetAgentsInGroup(group);
  if (!members.ok() || members.value().TotalAffectedItems <= 0 || !members.value().AffectedItems.has_value()) {
    return ids;
  }
  for (const Agent& agent : *members.value().AffectedItems) ids.push_back(agent.ID);
  return ids;
}

Status SendDelete(APIClient& client, std::string_view group) {
  std::string statement = statements::DeleteGroup(group);
  LogDebug("Executing delete query: %s", statement);
  Result<std::string> data = client.doRequest(statement);
  if (!data.ok()) {
    LogError(data.error());
    return support::Wrap("API error when deleting group: ", data.error());
  }
  support::LogResponse(data.value());
  if (data.value() != "ok" && data.value() != "[]") return Logged(Error(Format("API error: %s", data.value())));
  return Status::Ok();
}

// A directory that is not there is skipped silently; one that cannot be
// removed is a warning, and the deletion still succeeds.
void RemoveGroupDirectory(std::string_view group) {
  std::string directory = GroupDirectory(group);
  if (!support::StatPath(directory).ok()) return;
  LogDebug("Removing group directory: %s", directory);
  Status removed = support::RemoveAll(directory);
  if (removed.ok()) return;
  LogError(Error(Format("failed to remove group directory %s: %v", directory, removed.error())));
  support::Stdout().Write(
      Format("Warning: failed to remove group directory %s: %v\n", directory, removed.error()));
  support::Stdout().Flush();
}

GroupResponse DeletedResponse(std::string_view group, std::vector<std::string> members) {
  AgentGroup deleted;
  deleted.Name = std::string(group);
  deleted.AffectedAgents = std::move(members);
  GroupResponse response;
  response.TotalAffectedItems = 1;
  response.AffectedItems = std::vector<AgentGroup>{std::move(deleted)};
  response.FailedItems.emplace();
  response.Message = "Group deleted successfully";
  return response;
}

}  // namespace

Result<GroupResponse> APIClient::DeleteGroup(std::string_view group) {
  if (Status valid = support::ValidateGroupName(group); !valid.ok()) return valid.error();
  if (Status exists = CheckGroupExists(*this, group); !exists.ok()) return exists.error();
  std::vector<std::string> members = MemberIds(*this, group);
  if (Status deleted = SendDelete(*this, group); !deleted.ok()) return deleted.error();
  RemoveGroupDirectory(group);
  LogInfo("Group %s deleted successfully", group);
  return DeletedResponse(group, std::move(members));
}

Result<std::optional<GroupResponse>> DeleteGroups(const std::vector<std::string>& groups) {
  if (groups.empty()) return std::optional<GroupResponse>();
  const std::string& group = groups.front();
  LogInfo("Deleting group: %s", group);
  Result<GroupResponse> deleted = apiClient().DeleteGroup(group);
  if (!deleted.ok()) return Logged(deleted.error());
  return std::optional<GroupResponse>(std::move(deleted).value());
}

}  // namespace kestrelon::agent
