// Group queries: the listing with member counts, the agents of one group and
// the shared files of one group with their digests. None of them changes
// anything or logs on its own; doRequest logs the exchanges.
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
#include "src/support/md5.h"
#include "src/support/output.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::Result;

namespace {

AgentGroup GroupFromRow(groupWithCount& row) {
  AgentGroup group;
  group.Name = std::move(row.Name);
  group.Count = row.AgentCount;
  return group;
}

// A member of a group: the listing fills only the ID and the name.
Agent MemberFromRow(agentRow& row) {
  Agent agent;
  agent.ID = Format("%03d", row.ID);
  agent.Name = std::move(row.Name);
  return agent;
}

// Reads one entry of the group directory; an unreadable entry is reported on
// standard error and left out.
void AppendFileDigest(const std::string& directory, const std::string& name, std::vector<GroupFile>& files) {
  Result<std::string> digest = support::Md5OfFile(JoinPath({directory, name}));
  if (!digest.ok()) {
    support::Stderr().Write(Format("Warning: could not read file %s: %v\n", name, digest.error()));
    support::Stderr().Flush();
    return;
  }
  files.push_back(GroupFile{name, std::move(digest).value()});
}

GroupFileResponse FileResponse(std::vector<GroupFile> files) {
  GroupFileResponse response;
  response.TotalAffectedItems = static_cast<int64_t>(files.size());
  response.AffectedItems = std::move(files);
  response.FailedItems.emplace();
  return response;
}

}  // namespace

Result<GroupResponse> APIClient::GetGroups() {
  Result<std::string> data = doRequest(statements::ListGroupsWithCounts());
  if (!data.ok()) return support::Wrap("API error: ", data.error());
  Result<std::vector<groupWithCount>> rows = DecodeRows<groupWithCount>(data.value());
  if (!rows.ok()) return support::Wrap("error parsing groups: ", rows.error());

  std::vector<AgentGroup> groups;
  groups.reserve(rows.value().size());
  for (groupWithCount& row : rows.value()) groups.push_back(GroupFromRow(row));
  GroupResponse response;
  response.TotalAffectedItems = static_cast<int64_t>(groups.size());
  response.AffectedItems = std::move(groups);
  response.FailedItems.emplace();
  return response;
}

Result<AgentResponse> APIClient::GetAgentsInGroup(std::string_view group) {
  Result<std::string> data = doRequest(statements::AgentsInGroup(group));
  if (!data.ok()) return data.error();
  // Rows are turned into records as they are read: a group of half a million
  // agents never holds its rows and its records at once.
  std::vector<Agent> agents;
  support::Status decoded =
      DecodeRowsEach<agentRow>(data.value(), [&agents](agentRow& row) { agents.push_back(MemberFromRow(row)); },
                               [&agents](size_t count) { agents.reserve(count); });
  if (!decoded.ok()) return support::Wrap("error parsing agents: ", decoded.error());
  AgentResponse response;
  response.TotalAffectedItems = static_cast<int64_t>(agents.size());
  response.AffectedItems = std::move(agents);
  response.FailedItems.emplace();
  return response;
}

Result<GroupFileResponse> APIClient::GetGroupFiles(std::string_view group) {
  if (support::Status valid = support::ValidateGroupName(group); !valid.ok()) return valid.error();
  Result<std::string> data = doRequest(statements::GroupIdByName(group));
  if (!data.ok()) return data.error();
  Result<std::vector<groupIDResponse>> rows = DecodeRows<groupIDResponse>(data.value());
  if (!rows.ok()) return support::Wrap("error parsing group ID: ", rows.error());
  if (rows.value().empty()) return Error(Format("group not found: %s", group));

  std::string directory = GroupDirectory(group);
  support::Status status = support::StatPath(directory);
  if (!status.ok() && status.error().IsNotExist()) return FileResponse({});
  Result<std::vector<std::string>> names = support::ListDirectory(directory);
  if (!names.ok()) return support::Wrap("error reading group directory: ", names.error());

  std::vector<GroupFile> files;
  files.reserve(names.value().size());
  for (const std::string& name : names.value()) AppendFileDigest(directory, name, files);
  return FileResponse(std::move(files));
}

Result<GroupResponse> GetAgentGroups() { return apiClient().GetGroups(); }

Result<AgentResponse> GetAgentsInGroup(std::string_view group) { return apiClient().GetAgentsInGroup(group); }

Result<GroupFileResponse> GetGroupFiles(std::string_view group) { return apiClient().GetGroupFiles(group); }

}  // namespace kestrelon::agent
