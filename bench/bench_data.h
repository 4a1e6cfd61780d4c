#pragma once

#include <cstddef>
#include <string>

#include "src/agent/records.h"

namespace kestrelon::bench {

// Reply data as kestrelon-dbd sends it (without "ok "): a compact JSON array
// of rows of the agent table (`SELECT a.*`), n rows.
std::string AgentRowsJson(size_t n);
// Rows of the group listing: name and agent_count.
std::string GroupCountRowsJson(size_t n);
// Rows of the agent statement with group_names.
std::string AgentGroupsRowsJson(size_t n);
// n agents as the group member listing returns them (ID and name).
agent::AgentResponse MemberResponse(size_t n);

}  // namespace kestrelon::bench
