/*
 * Builds the text of each request the tool sends, every one a "global sql " statement. Each text
 * argument goes through EscapeQuotes before Format puts it between single quotes, while group IDs
 * go in with %d and no quotes. kAgentsWithGroupNames is a shared prefix that AgentWithGroupNames
 * and AgentsMatching finish with a WHERE and a GROUP BY a.id, so GROUP_CONCAT folds each agent's
 * group names into one row. The functions keep no state and may be called in any order.
 */
#include "src/agent/statements.h"

#include "src/support/format.h"

namespace kestrelon::agent {

using support::Format;

// Each quote is written twice, so "O'Neil" becomes "O''Neil" and cannot close the literal early;
// the reserve leaves room for two doubled quotes, and more just grows the string.
std::string EscapeQuotes(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

namespace statements {
namespace {
// The LEFT JOINs keep agents that belong to no group, whose group_names is then NULL. There is no
// WHERE or GROUP BY here: callers append both, WHERE first.
constexpr std::string_view kAgentsWithGroupNames =
    "global sql SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b "
    "ON a.id = b.id_agent LEFT JOIN `group` g ON b.id_group = g.id";
}  // namespace

// The LEFT JOIN keeps a group with no members, and COUNT skips the NULL id_agent, so such a group
// is listed with agent_count 0.
std::string ListGroupsWithCounts() {
  return "global sql SELECT g.name, COUNT(b.id_agent) as agent_count FROM `group` g LEFT JOIN belongs b "
         "ON g.id = b.id_group GROUP BY g.name";
}

std::string AgentsInGroup(std::string_view group) {
  return Format(
      "global sql SELECT a.* FROM agent a JOIN belongs b ON a.id = b.id_agent JOIN `group` g "
      "ON b.id_group = g.id WHERE g.name='%s'",
      EscapeQuotes(group));
}

std::string GroupIdByName(std::string_view group) {
  return Format("global sql SELECT id FROM `group` WHERE name='%s'", EscapeQuotes(group));
}

std::string FirstGroupIdByName(std::string_view group) {
  // When several groups share a name, GroupIdByName returns each of their IDs, but this returns
  // only the lowest one.
  return Format("global sql SELECT id FROM `group` WHERE name='%s' ORDER BY id ASC LIMIT 1", EscapeQuotes(group));
}

std::string AgentGroupColumn(std::string_view agent_id) {
  return Format("global sql SELECT `group` FROM agent WHERE id='%s'", EscapeQuotes(agent_id));
}

std::string AgentWithGroupNames(std::string_view agent_id) {
  return Format("%s WHERE a.id = '%s' GROUP BY a.id", kAgentsWithGroupNames, EscapeQuotes(agent_id));
}

// Clauses are appended as given, with no escaping. The first follows " WHERE " and the rest follow
// " AND ": {"a.x='1'", "a.y='2'"} gives "... WHERE a.x='1' AND a.y='2' GROUP BY a.id". With no
// clauses every agent is listed.
std::string AgentsMatching(const std::vector<std::string>& clauses) {
  std::string statement(kAgentsWithGroupNames);
  for (size_t i = 0; i < clauses.size(); ++i) {
    statement += i == 0 ? " WHERE " : " AND ";
    statement += clauses[i];
  }
  statement += " GROUP BY a.id";
  return statement;
}

std::string InsertGroup(std::string_view group) {
  return Format("global sql insert into `group` (name) values ('%s')", EscapeQuotes(group));
}

std::string DeleteGroup(std::string_view group) {
  return Format("global sql DELETE FROM `group` WHERE name='%s'", EscapeQuotes(group));
}

std::string AgentIdById(std::string_view agent_id) {
  return Format("global sql SELECT id FROM agent WHERE id='%s'", EscapeQuotes(agent_id));
}

std::string DeleteAgentMemberships(std::string_view agent_id) {
  return Format("global sql DELETE FROM belongs WHERE id_agent='%s'", EscapeQuotes(agent_id));
}

std::string InsertMembership(std::string_view agent_id, int64_t group_id) {
  return Format("global sql INSERT INTO belongs (id_agent, id_group) VALUES ('%s', %d)", EscapeQuotes(agent_id),
                group_id);
}

std::string SetAgentGroup(std::string_view group, std::string_view agent_id) {
  return Format("global sql UPDATE agent SET `group`='%s' WHERE id='%s'", EscapeQuotes(group),
                EscapeQuotes(agent_id));
}

std::string SetAgentGroupDefault(std::string_view agent_id) {
  return Format("global sql UPDATE agent SET `group`='default' WHERE id='%s'", EscapeQuotes(agent_id));
}

std::string DeleteMembership(std::string_view agent_id, int64_t group_id) {
  return Format("global sql DELETE FROM belongs WHERE id_agent='%s' AND id_group=%d", EscapeQuotes(agent_id),
                group_id);
}

std::string RemainingGroupNames(std::string_view agent_id) {
  return Format("global sql SELECT g.name FROM `group` g JOIN belongs b ON g.id = b.id_group WHERE b.id_agent='%s'",
                EscapeQuotes(agent_id));
}

}  // namespace statements
}  // namespace kestrelon::agent
