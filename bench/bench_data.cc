/*
 * Builds deterministic inputs for the benchmarks: JSON array texts in the row shapes of the
 * daemon's replies, and a member response built in memory. Every value in a row comes from its
 * index alone, so the same n always yields the same bytes. The two agent-row builders share
 * AgentFields for the leading columns and differ only in the trailing ones.
 */
#include "bench/bench_data.h"

#include "src/support/format.h"

namespace kestrelon::bench {

using support::Format;

namespace {

std::string AgentFields(size_t i) {
  return Format(
      "\"id\":%d,\"name\":\"agent-%07d\",\"register_ip\":\"10.%d.%d.%d\",\"internal_key\":"
      "\"0123456789abcdef0123456789abcdef\",\"node_name\":\"node01\",\"date_add\":%d",
      static_cast<int64_t>(i), static_cast<int64_t>(i), static_cast<int64_t>(i >> 16 & 255),
      static_cast<int64_t>(i >> 8 & 255), static_cast<int64_t>(i & 255), static_cast<int64_t>(1765800000 + i));
}

}  // namespace

std::string AgentRowsJson(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    // Adds a comma before every row but the first, so n = 0 yields "[]".
    if (i > 0) out += ',';
    out += '{';
    out += AgentFields(i);
    out += ",\"group\":\"big\",\"sync_status\":\"synced\",\"connection_status\":\"active\",\"disconnection_time\":0}";
  }
  out += ']';
  return out;
}

std::string GroupCountRowsJson(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    // The count is seven times the index: i = 3 gives group-00003 with 21 agents.
    out += Format("{\"name\":\"group-%05d\",\"agent_count\":%d}", static_cast<int64_t>(i), static_cast<int64_t>(i * 7));
  }
  out += ']';
  return out;
}

std::string AgentGroupsRowsJson(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '{';
    out += AgentFields(i);
    out += ",\"group\":null,\"sync_status\":\"synced\",\"connection_status\":\"active\",\"disconnection_time\":0,"
           "\"group_names\":null}";
  }
  out += ']';
  return out;
}

agent::AgentResponse MemberResponse(size_t n) {
  agent::AgentResponse response;
  // Emplaced even for n = 0, so the list is present but empty.
  response.AffectedItems.emplace();
  for (size_t i = 0; i < n; ++i) {
    agent::Agent member;
    member.ID = Format("%03d", static_cast<int64_t>(i));
    member.Name = Format("agent-%07d", static_cast<int64_t>(i));
    response.AffectedItems->push_back(std::move(member));
  }
  response.TotalAffectedItems = static_cast<int64_t>(n);
  response.FailedItems.emplace();
  return response;
}

}  // namespace kestrelon::bench
