#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelon::agent {

// Standard SQL string-literal escaping: every single quote doubled, nothing
// else changed. Every text value put between single quotes goes through it.
std::string EscapeQuotes(std::string_view value);

// Every request text the tool sends, "global sql " included. Text arguments
// are escaped here; callers pass them as typed.
namespace statements {

std::string ListGroupsWithCounts();
std::string AgentsInGroup(std::string_view group);
std::string GroupIdByName(std::string_view group);
std::string FirstGroupIdByName(std::string_view group);  // ORDER BY id ASC LIMIT 1
std::string AgentGroupColumn(std::string_view agent_id);
std::string AgentWithGroupNames(std::string_view agent_id);
// The condition lookup: clauses already built (values escaped), joined with " AND ".
std::string AgentsMatching(const std::vector<std::string>& clauses);
std::string InsertGroup(std::string_view group);
std::string DeleteGroup(std::string_view group);
std::string AgentIdById(std::string_view agent_id);
std::string DeleteAgentMemberships(std::string_view agent_id);
std::string InsertMembership(std::string_view agent_id, int64_t group_id);
std::string SetAgentGroup(std::string_view group, std::string_view agent_id);
std::string SetAgentGroupDefault(std::string_view agent_id);
std::string DeleteMembership(std::string_view agent_id, int64_t group_id);
std::string RemainingGroupNames(std::string_view agent_id);

}  // namespace statements
}  // namespace kestrelon::agent
