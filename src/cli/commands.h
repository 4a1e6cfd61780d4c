#pragma once

#include <string>
#include <string_view>

#include "src/support/result.h"

namespace kestrelon::cli {

// Process-wide settings, written once right after parsing.
extern bool jsonOutput;
extern bool debug;

// Report commands: print on standard output, return the first client error unchanged.
support::Status showGroups();
support::Status showAgentsWithGroup(std::string_view group);
support::Status showGroupFiles(std::string_view group);
support::Status showGroup(std::string_view agent_id);
support::Status showSyncedAgent(std::string_view agent_id);

// Change commands: confirm unless quiet, then act and report.
support::Status setGroup(std::string_view agent_id, std::string_view group, bool quiet, bool force);
support::Status createGroup(std::string_view group, bool quiet);
support::Status unsetGroup(std::string_view agent_id, std::string_view group, bool quiet);
support::Status removeGroup(std::string_view group, bool quiet);

}  // namespace kestrelon::cli
