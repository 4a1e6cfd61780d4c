#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/agent/api_client.h"
#include "src/agent/records.h"
#include "src/support/result.h"

namespace kestrelon::agent {

// The process-wide client. InitApiClient() makes it (unconnected) and logs
// "API client initialized"; it runs before the front end.
void InitApiClient();
APIClient& apiClient();

// Package-level operations on the process-wide client.

// Forwards to apiClient().GetGroups().
support::Result<GroupResponse> GetAgentGroups();
support::Result<AgentResponse> GetAgentsInGroup(std::string_view group);
support::Result<GroupFileResponse> GetGroupFiles(std::string_view group);

// The query of GetAgents: a list of agent IDs (only the first is looked up),
// a condition text such as "id!=000;group=null", or nothing at all, which is
// not a query the lookup supports.
struct AgentIdList {
  std::vector<std::string> ids;
};
struct AgentCondition {
  std::string text;
};
using AgentQuery = std::variant<std::monostate, AgentIdList, AgentCondition>;

support::Result<AgentResponse> GetAgents(const AgentQuery& query);
support::Result<AgentResponse> GetAgentsSyncGroup(const std::vector<std::string>& ids);

support::Result<GroupResponse> CreateGroup(std::string_view group);

// An empty list gives neither a response nor an error (an empty optional).
support::Result<std::optional<GroupResponse>> DeleteGroups(const std::vector<std::string>& groups);
support::Result<std::optional<GroupResponse>> RemoveAgentFromGroups(const std::vector<std::string>& ids);

}  // namespace kestrelon::agent
