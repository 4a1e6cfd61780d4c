/*
 * Seeds a real database daemon with a fleet of groups, agents and memberships, and reads that
 * state back for assertions. SeedFleet turns the description into SQL statements and sends them in
 * one batch through DbdInstance::Seed. The readers send a query through DbdInstance::Exec and pull
 * the string values for one key out of the JSON-like reply with ValuesOf. AgentFileOf reads the
 * per-agent file under an installation home instead of the database.
 */
#include "tests/support/agent_fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "src/agent/statements.h"
#include "tests/support/temp_dir.h"

namespace kestrelon::testing {

namespace {

// Runs the text through agent::EscapeQuotes before wrapping it, so every name becomes one
// single-quoted SQL literal.
std::string Quoted(const std::string& text) { return "'" + agent::EscapeQuotes(text) + "'"; }

// Every string value of key in a reply such as ok [{"name":"web"},...];
// a JSON null gives "<null>".
std::vector<std::string> ValuesOf(const std::string& reply, const std::string& key) {
  // A reply that does not start with "ok" fails the test but is still parsed, usually yielding no
  // values.
  EXPECT_EQ(reply.rfind("ok", 0), 0u) << reply;
  // The key goes into the pattern unescaped. Group 1 is null or the quoted value, and group 2 is
  // the text between the quotes. For example, `ok [{"name":"web"},{"name":null}]` gives {"web",
  // "<null>"}.
  std::regex pattern("\"" + key + "\":(null|\"([^\"]*)\")");
  std::vector<std::string> values;
  for (std::sregex_iterator it(reply.begin(), reply.end(), pattern), end; it != end; ++it) {
    values.push_back((*it)[1] == "null" ? "<null>" : (*it)[2].str());
  }
  return values;
}

}  // namespace

void SeedFleet(DbdInstance& dbd, const std::vector<std::string>& groups, const std::vector<FleetAgent>& agents) {
  std::vector<std::string> statements;
  for (size_t i = 0; i < groups.size(); ++i) {
    // Groups get ids by position: groups[0] is id 1 and groups[1] is id 2. The memberships below
    // look groups up by name, not by these ids.
    statements.push_back("INSERT INTO `group` (id, name) VALUES (" + std::to_string(i + 1) + ", " +
                         Quoted(groups[i]) + ")");
  }
  for (const FleetAgent& agent : agents) {
    // With no group column, the statement gets a bare NULL rather than a quoted string.
    std::string column = agent.group_column ? Quoted(*agent.group_column) : "NULL";
    // The name is derived from the id, so id 7 becomes 'agent7'.
    statements.push_back("INSERT INTO agent (id, name, register_ip, `group`, sync_status) VALUES (" +
                         std::to_string(agent.id) + ", 'agent" + std::to_string(agent.id) + "', 'any', " + column +
                         ", 'synced')");
    for (const std::string& group : agent.memberships) {
      // INSERT ... SELECT finds the group id by name. A name missing from groups inserts no row
      // rather than a row with a bad id.
      statements.push_back("INSERT INTO belongs (id_agent, id_group) SELECT " + std::to_string(agent.id) +
                           ", id FROM `group` WHERE name=" + Quoted(group));
    }
  }
  // The groups are inserted before the agents and memberships because the membership lookups need
  // the group rows to exist already.
  dbd.Seed(statements);
}

std::vector<std::string> MembershipsOf(DbdInstance& dbd, int agent_id) {
  return ValuesOf(dbd.Exec("SELECT g.name FROM belongs b JOIN `group` g ON g.id = b.id_group WHERE b.id_agent = " +
                           std::to_string(agent_id) + " ORDER BY g.name"),
                  "name");
}

std::string GroupColumnOf(DbdInstance& dbd, int agent_id) {
  std::vector<std::string> values =
      ValuesOf(dbd.Exec("SELECT `group` FROM agent WHERE id = " + std::to_string(agent_id)), "group");
  // A missing agent row gives no values. A NULL column comes back from ValuesOf as "<null>".
  return values.empty() ? "<no agent>" : values.front();
}

std::vector<std::string> AllMemberships(DbdInstance& dbd) {
  // The || operator joins the agent id and the group name, so agent 3 in web gives "3:web".
  // Sorting is textual, so "10:db" comes before "2:web".
  return ValuesOf(dbd.Exec("SELECT b.id_agent || ':' || g.name AS pair FROM belongs b JOIN `group` g "
                           "ON g.id = b.id_group ORDER BY pair"),
                  "pair");
}

std::optional<std::string> AgentFileOf(const GroupInstallation& installation, const std::string& name) {
  std::string path = installation.Path("queue/agent-groups/" + name);
  // A missing file gives nullopt, which keeps it apart from an existing empty file that reads as
  // "".
  if (!PathExists(path)) return std::nullopt;
  return ReadFile(path);
}

}  // namespace kestrelon::testing
