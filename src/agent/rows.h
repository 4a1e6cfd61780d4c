#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/support/result.h"

namespace kestrelon::agent {

// Row shapes decoded from the daemon's JSON replies. Every declared field is
// typed: texts take only JSON strings, integers only whole JSON numbers in
// the signed 64-bit range; a wrong type anywhere fails the whole reply.
// A missing key or null leaves the zero value; unknown keys are ignored.

struct groupWithCount {
  std::string Name;        // "name"
  int64_t AgentCount = 0;  // "agent_count"
};

struct groupIDResponse {
  int64_t ID = 0;  // "id"
};

struct agentRow {
  int64_t ID = 0;                 // "id"
  std::string Name;               // "name"
  std::string RegisterIP;         // "register_ip"
  std::string InternalKey;        // "internal_key"
  std::string NodeName;           // "node_name"
  int64_t DateAdd = 0;            // "date_add"
  std::string Group;              // "group"
  std::string SyncStatus;         // "sync_status"
  std::string ConnectionStatus;   // "connection_status"
  int64_t DisconnectionTime = 0;  // "disconnection_time"
};

struct agentGroupsRow {
  int64_t ID = 0;                 // "id"
  std::string Name;               // "name"
  std::string RegisterIP;         // "register_ip"
  std::string InternalKey;        // "internal_key"
  std::string NodeName;           // "node_name"
  std::string GroupNames;         // "group_names"
  std::string SyncStatus;         // "sync_status"
  std::string ConnectionStatus;   // "connection_status"
  int64_t DisconnectionTime = 0;  // "disconnection_time"
};

struct agentSyncRow {
  int64_t ID = 0;          // "id"
  std::string Name;        // "name"
  std::string RegisterIP;  // "register_ip"
  std::string InternalKey; // "internal_key"
  std::string NodeName;    // "node_name"
  std::string GroupNames;  // "group_names"
  std::string SyncStatus;  // "sync_status"
};

struct agentGroupColumnRow {
  std::string Group;  // "group"
};

struct agentIDRow {
  int64_t ID = 0;  // "id"
};

struct groupNameRow {
  std::string Name;  // "name"
};

// Decodes reply data: a JSON array of objects (one row each, in order) or
// the JSON null (no rows), optionally surrounded by white space. Anything
// else fails with the reader's error text, which callers wrap. Every value
// is checked against the JSON grammar, also under keys the shape ignores.
// When a key occurs twice in one object, the later non-null value wins.
// This overload copies data into a padded buffer first.
template <typename Row>
support::Result<std::vector<Row>> DecodeRows(std::string_view data);

// The spare capacity that reply text needs past its end to be decoded in
// place: a body held in a std::string reserved to size + kDecodePadding.
inline constexpr size_t kDecodePadding = 64;

// The same decode without a copy of the text when data has kDecodePadding
// bytes of spare capacity; otherwise it reserves them first (one
// reallocation of data). The content of data is not changed.
template <typename Row>
support::Result<std::vector<Row>> DecodeRows(std::string& data);

// The same decode, in place, handing each row to each as soon as it is read
// instead of collecting them, so a reply of a million rows never holds them
// all. Rows are checked exactly as DecodeRows checks them; on a failure the
// rows already handed over belong to a failed decode and must be dropped.
// The Row passed to each is reused for the next row: move out what is kept.
// expect, when given, learns the number of rows before the first one comes.
template <typename Row>
support::Status DecodeRowsEach(std::string& data, const std::function<void(Row&)>& each,
                               const std::function<void(size_t)>& expect = nullptr);

}  // namespace kestrelon::agent
