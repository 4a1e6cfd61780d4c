// Agent lookup: by ID (the agent table's current group, then the agent with
// its memberships) and by condition text (every matching agent).
#include <string>
#include <vector>

#include "src/agent/agent_condition.h"
#include "src/agent/api_client.h"
#include "src/agent/operations.h"
#include "src/agent/rows.h"
#include "src/agent/statements.h"
#include "src/support/format.h"
#include "src/support/log.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::LogDebug;
using support::LogError;
using support::Result;

namespace {

// group_names split at every ","; none for an empty text.
std::vector<std::string> SplitGroupNames(std::string_view names) {
  // Each pass takes the text up to the next comma. When find gives npos, substr takes the rest and
  // the loop ends. So "web,db" gives web and db, and "web," gives web and an empty last name.
  std::vector<std::string> groups;
  if (names.empty()) return groups;
  for (;;) {
    size_t comma = names.find(',');
    groups.emplace_back(names.substr(0, comma));
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return groups;
}

Agent MakeAgent(int64_t id, std::string name, std::vector<std::string> groups, std::string_view sync_status) {
  Agent agent;
  // The numeric ID is zero-padded to three digits, so 7 becomes "007".
  agent.ID = Format("%03d", id);
  agent.Name = std::move(name);
  // With no groups, Group stays at its default instead of receiving an empty list.
  if (!groups.empty()) agent.Group = std::move(groups);
  // Only the exact text "synced" counts as synced; any other status gives false.
  agent.Synced = sync_status == "synced";
  return agent;
}

AgentResponse AgentsResponse(std::vector<Agent> agents) {
  AgentResponse response;
  // The total is the number of agents, and FailedItems is emplaced empty, so the envelope always
  // carries a map.
  response.TotalAffectedItems = static_cast<int64_t>(agents.size());
  response.AffectedItems = std::move(agents);
  response.FailedItems.emplace();
  return response;
}

// The agent table's `group` column for the ID: the first row's text.
Result<std::string> CurrentGroupColumn(APIClient& client, std::string_view id) {
  // Exchange errors are logged and returned unchanged, while a decode error is wrapped. A reply
  // with no rows at all means the ID is unknown.
  std::string statement = statements::AgentGroupColumn(id);
  LogDebug("Getting agent's current group: %s", statement);
  Result<std::string> data = client.doRequest(statement);
  if (!data.ok()) {
    LogError(data.error());
    return data.error();
  }
  Result<std::vector<agentGroupColumnRow>> rows = DecodeRows<agentGroupColumnRow>(data.value());
  if (!rows.ok()) {
    LogError(rows.error());
    return support::Wrap("error parsing agent group: ", rows.error());
  }
  if (rows.value().empty()) {
    Error error(Format("agent not found: %s", id));
    LogError(error);
    return error;
  }
  return std::move(rows.value().front().Group);
}

}  // namespace

Result<AgentResponse> APIClient::GetAgentsByQuery(std::string_view condition) {
  // The condition text becomes the clauses of one statement, so every matching agent comes back in
  // a single reply.
  Result<std::string> data = doRequest(statements::AgentsMatching(ConditionClauses(condition)));
  if (!data.ok()) return data.error();
  std::vector<Agent> agents;
  // Each decoded row becomes an Agent at once, with its name moved out. The second callback
  // reserves room for the count it is given.
  support::Status decoded = DecodeRowsEach<agentGroupsRow>(data.value(), [&agents](agentGroupsRow& row) {
    agents.push_back(MakeAgent(row.ID, std::move(row.Name), SplitGroupNames(row.GroupNames), row.SyncStatus));
  }, [&agents](size_t count) { agents.reserve(count); });
  if (!decoded.ok()) return support::Wrap("error parsing agents: ", decoded.error());
  return AgentsResponse(std::move(agents));
}

Result<AgentResponse> APIClient::GetAgentsByID(std::string_view id) {
  LogDebug("Getting agent by ID: %s", id);
  // The agent table is read first, so an unknown ID fails with "agent not found" before the
  // membership query is sent.
  Result<std::string> current = CurrentGroupColumn(*this, id);
  if (!current.ok()) return current.error();
  LogDebug("Agent %s current group from agent table: %s", id, current.value());

  std::string statement = statements::AgentWithGroupNames(id);
  LogDebug("Getting agent's groups from belongs table: %s", statement);
  Result<std::string> data = doRequest(statement);
  if (!data.ok()) {
    LogError(data.error());
    return data.error();
  }
  Result<std::vector<agentSyncRow>> rows = DecodeRows<agentSyncRow>(data.value());
  if (!rows.ok()) {
    LogError(rows.error());
    return support::Wrap("error parsing agents: ", rows.error());
  }

  std::vector<Agent> agents;
  for (agentSyncRow& row : rows.value()) {
    std::vector<std::string> groups = SplitGroupNames(row.GroupNames);
    // An agent without membership rows still shows the agent table's group.
    if (groups.empty() && !current.value().empty()) groups.push_back(current.value());
    LogDebug("Agent %s groups from belongs table: %v", id, groups);
    agents.push_back(MakeAgent(row.ID, std::move(row.Name), std::move(groups), row.SyncStatus));
  }
  return AgentsResponse(std::move(agents));
}

Result<AgentResponse> GetAgents(const AgentQuery& query) {
  if (const auto* list = std::get_if<AgentIdList>(&query)) {
    // An empty list gives a default response without any lookup. Otherwise only the first ID is
    // looked up.
    if (list->ids.empty()) return AgentResponse{};
    return apiClient().GetAgentsByID(list->ids.front());
  }
  if (const auto* condition = std::get_if<AgentCondition>(&query))
    return apiClient().GetAgentsByQuery(condition->text);
  // A query holding neither alternative gets this fixed error.
  return Error("unsupported query type: <nil>");
}

Result<AgentResponse> GetAgentsSyncGroup(const std::vector<std::string>& ids) {
  if (ids.empty()) return AgentResponse{};
  Result<AgentResponse> found = apiClient().GetAgentsByID(ids.front());
  // An error, or a lookup that found agents, is returned as is. Zero agents becomes a success
  // whose failed-items map has one entry, for ID 7 the key "Agent '7' not found".
  if (!found.ok() || found.value().TotalAffectedItems != 0) return found;
  AgentResponse response;
  response.AffectedItems.emplace();
  response.FailedItems.emplace();
  (*response.FailedItems)[Format("Agent '%s' not found", ids.front())] = "Agent not found";
  return response;
}

}  // namespace kestrelon::agent
