#pragma once

#include <string>

#include "src/agent/records.h"

namespace kestrelon::agent {

// Each record as one indented JSON document (two blanks per level, members
// in declaration order, absent lists and maps as null), without the final
// line end; the front end adds it.
std::string ToJson(const AgentGroup& group);
std::string ToJson(const Agent& agent);
std::string ToJson(const GroupFile& file);
std::string ToJson(const GroupResponse& response);
std::string ToJson(const AgentResponse& response);
std::string ToJson(const GroupFileResponse& response);
std::string ToJson(const groupSummary& summary);

}  // namespace kestrelon::agent
