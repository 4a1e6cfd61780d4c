#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrelon::agent {

// Result records. A list or map is either absent (std::nullopt, written
// null in JSON) or present and possibly empty (written [] or {}). A fresh
// record has every list and map absent, integers 0, texts empty.

struct AgentGroup {
  std::string Name;
  int64_t Count = 0;
  std::optional<std::vector<std::string>> AffectedAgents;
};

struct Agent {
  std::string ID;  // decimal, zero-padded to at least three digits
  std::string Name;
  std::optional<std::vector<std::string>> Group;
  bool Synced = false;
};

struct GroupFile {
  std::string Filename;
  std::string Hash;  // MD5, 32 lower-case hexadecimal digits
};

// FailedItems maps an item's description to a reason; only texts are stored.
using FailedItemsMap = std::map<std::string, std::string>;

struct GroupResponse {
  int64_t TotalAffectedItems = 0;
  std::optional<std::vector<AgentGroup>> AffectedItems;
  std::optional<FailedItemsMap> FailedItems;
  std::string Message;
};

struct AgentResponse {
  int64_t TotalAffectedItems = 0;
  std::optional<std::vector<Agent>> AffectedItems;
  std::optional<FailedItemsMap> FailedItems;
};

struct GroupFileResponse {
  int64_t TotalAffectedItems = 0;
  std::optional<std::vector<GroupFile>> AffectedItems;
  std::optional<FailedItemsMap> FailedItems;
};

// The group report's JSON summary.
struct groupSummary {
  std::vector<AgentGroup> Groups;
  int64_t TotalGroups = 0;
  int64_t UnassignedAgents = 0;
};

}  // namespace kestrelon::agent
