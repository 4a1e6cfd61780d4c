#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrelon::agent {

// The installation's home directory: KESTRELON_HOME, or "/var/tarni" when
// that is unset or empty. Read from the environment at every call.
std::string HomeDirectory();

// Lexical cleaning: repeated separators and "." dropped, ".." resolved
// against the element before it, no trailing separator ("/" stays "/").
std::string CleanPath(std::string_view path);

// Joins the parts with "/" and cleans the result.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// Paths of the installation layout, formed under HomeDirectory() now.
std::string SocketPath();                        // <home>/queue/db/wdb
std::string SharedDirectory();                   // <home>/etc/shared
std::string TemplatePath();                      // <home>/etc/shared/agent-template.conf
std::string GroupDirectory(std::string_view group);  // <home>/etc/shared/<group>
std::string AgentGroupsDirectory();              // <home>/queue/agent-groups

// The per-agent group file's name: the ID padded on the left with zeros to
// three characters ("7" gives "007", "1234" stays "1234").
std::string PaddedAgentFileName(std::string_view agent_id);

}  // namespace kestrelon::agent
