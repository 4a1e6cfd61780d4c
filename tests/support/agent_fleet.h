#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/dbd_instance.h"
#include "tests/support/group_installation.h"

namespace kestrelon::testing {

// One agent of a seeded fleet: its id, its group column (nullopt for NULL)
// and the names of the groups it belongs to, in insertion order.
struct FleetAgent {
  int id = 0;
  std::optional<std::string> group_column;
  std::vector<std::string> memberships;
};

// Inserts the groups (ids 1, 2, ... in the order given), then the agents
// and their memberships. Fails the test when a statement is refused.
void SeedFleet(DbdInstance& dbd, const std::vector<std::string>& groups, const std::vector<FleetAgent>& agents);

// The names of the groups the agent belongs to, sorted.
std::vector<std::string> MembershipsOf(DbdInstance& dbd, int agent_id);
// The agent's group column; "<null>" for NULL, "<no agent>" without a row.
std::string GroupColumnOf(DbdInstance& dbd, int agent_id);
// The whole belongs table as "agent:group" pairs, sorted.
std::vector<std::string> AllMemberships(DbdInstance& dbd);

// The content of <home>/queue/agent-groups/<name>, or nullopt when missing.
std::optional<std::string> AgentFileOf(const GroupInstallation& installation, const std::string& name);

}  // namespace kestrelon::testing
