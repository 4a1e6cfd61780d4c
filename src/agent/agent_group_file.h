#pragma once

#include <string>
#include <string_view>

#include "src/support/result.h"

namespace kestrelon::agent {

// The per-agent group file <home>/queue/agent-groups/<padded agent ID>,
// which holds the agent's current group name (no line end).
//
// The agent ID comes from the command line or the daemon, so its file name
// is checked before any file step: it must name an entry directly inside
// the agent-groups directory. Files are opened and unlinked relative to a
// descriptor of that directory, and a symbolic link standing at the file's
// name, or in place of the directory itself, is never followed.

// True when name can only designate an entry of the directory itself: not
// empty, not "." or "..", no "/" and no NUL byte.
bool IsSafeAgentFileName(std::string_view name);

// The file's name for an agent ID, zero-padded on the left to three
// characters ("7" gives "007"), or a general error when that name is unsafe.
support::Result<std::string> AgentGroupFileName(std::string_view agent_id);

// Creates the agent-groups directory and its missing parents, mode 0770
// (the umask applies). An existing directory is no failure.
support::Status EnsureAgentGroupsDirectory();

// Truncates and writes the file, or creates it with mode 0660 (umask
// applies); an existing file keeps its mode and owner. Fails without
// touching anything for an unsafe name, a missing directory, or a symbolic
// link at the file's name.
support::Status WriteAgentGroupFile(std::string_view agent_id, std::string_view group);

// Deletes the file. A missing file (or a missing directory) gives an error of
// kind kNotExist, which callers treat as nothing to do; an unsafe name fails
// without touching anything. A symbolic link at the name is removed itself,
// never its target.
support::Status RemoveAgentGroupFile(std::string_view agent_id);

}  // namespace kestrelon::agent
