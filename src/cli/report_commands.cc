// The five report commands: they read, print on standard output (text, or
// JSON with -j) and hand any client error back unchanged.
#include <algorithm>
#include <string>

#include "src/agent/operations.h"
#include "src/agent/records_json.h"
#include "src/cli/commands.h"
#include "src/support/format.h"
#include "src/support/output.h"

namespace kestrelon::cli {

using support::Format;
using support::Result;
using support::Status;

namespace {

// Adds no line end; each caller supplies its own "\n".
void Print(std::string_view text) { support::Stdout().Write(text); }

void PrintJson(const std::string& document) {
  Print(document);
  Print("\n");
}

// The agent reports print {} (not the envelope) when no agent came back, and
// in text the keys of the failures, one per line.
void PrintNoAgent(const agent::AgentResponse& response) {
  if (jsonOutput) {
    Print("{}\n");
    return;
  }
  // In text mode nothing is printed when the response has no failure list, so an empty lookup can
  // end silently with success.
  if (!response.FailedItems.has_value()) return;
  for (const auto& [key, reason] : *response.FailedItems) Print(key + "\n");
}

// Joins the agent's groups as "a, b"; for example {"default","web"} gives "default, web", while an
// absent or empty list gives "Null".
std::string JoinedGroups(const agent::Agent& agent) {
  if (!agent.Group.has_value() || agent.Group->empty()) return "Null";
  std::string joined;
  for (const std::string& group : *agent.Group) {
    if (!joined.empty()) joined += ", ";
    joined += group;
  }
  return joined;
}

// When AffectedItems is absent the reference points at a function-local static empty list, so it
// stays valid after the call and callers can loop without checking for nullopt.
const std::vector<agent::Agent>& Agents(const agent::AgentResponse& response) {
  static const std::vector<agent::Agent> kNone;
  return response.AffectedItems.has_value() ? *response.AffectedItems : kNone;
}

}  // namespace

// Both lookups must succeed before anything is printed. The second asks for agents whose group is
// null, leaving out ID 000, and only its total is used.
Status showGroups() {
  Result<agent::GroupResponse> groups = agent::GetAgentGroups();
  if (!groups.ok()) return groups.error();
  Result<agent::AgentResponse> unassigned = agent::GetAgents(agent::AgentCondition{"id!=000;group=null"});
  if (!unassigned.ok()) return unassigned.error();

  const agent::GroupResponse& listing = groups.value();
  // JSON builds a groupSummary from the group list, its total and the unassigned count, rather
  // than printing the raw response.
  if (jsonOutput) {
    agent::groupSummary summary;
    if (listing.AffectedItems.has_value()) summary.Groups = *listing.AffectedItems;
    summary.TotalGroups = listing.TotalAffectedItems;
    summary.UnassignedAgents = unassigned.value().TotalAffectedItems;
    PrintJson(agent::ToJson(summary));
    return Status::Ok();
  }
  // The heading's count is TotalAffectedItems as returned, not a count of the entries listed below
  // it.
  Print(Format("Groups (%d):\n", listing.TotalAffectedItems));
  if (listing.AffectedItems.has_value())
    for (const agent::AgentGroup& group : *listing.AffectedItems)
      Print(Format("  %s (%d)\n", group.Name, group.Count));
  Print(Format("Unassigned agents: %d.\n", unassigned.value().TotalAffectedItems));
  return Status::Ok();
}

Status showAgentsWithGroup(std::string_view group) {
  Result<agent::AgentResponse> agents = agent::GetAgentsInGroup(group);
  if (!agents.ok()) return agents.error();
  const agent::AgentResponse& response = agents.value();
  if (jsonOutput) {
    PrintJson(agent::ToJson(response));
    return Status::Ok();
  }
  // A zero total prints this sentence even if entries came back; a nonzero total with no entries
  // prints only the heading.
  if (response.TotalAffectedItems == 0) {
    Print(Format("No agents found in group '%s'.\n", group));
    return Status::Ok();
  }
  Print(Format("%d agent(s) in group '%s':\n", response.TotalAffectedItems, group));
  // One buffer is reused for every agent; assign clears it first, so each line holds only the
  // current agent.
  std::string line;
  for (const agent::Agent& member : Agents(response)) {
    line.assign("  ID: ").append(member.ID).append("  Name: ").append(member.Name).append(".\n");
    Print(line);
  }
  return Status::Ok();
}

Status showGroupFiles(std::string_view group) {
  Result<agent::GroupFileResponse> files = agent::GetGroupFiles(group);
  if (!files.ok()) return files.error();
  const agent::GroupFileResponse& response = files.value();
  if (jsonOutput) {
    PrintJson(agent::ToJson(response));
    return Status::Ok();
  }
  // The heading is printed even when no file list follows.
  Print(Format("%d files for '%s' group:\n", response.TotalAffectedItems, group));
  if (!response.AffectedItems.has_value()) return Status::Ok();
  // For names "a.conf" (6) and "agent.conf" (10), longest is 10, giving paddings of 6 and 2
  // blanks. The subtraction cannot underflow because longest is at least every name's size.
  size_t longest = 0;
  for (const agent::GroupFile& file : *response.AffectedItems) longest = std::max(longest, file.Filename.size());
  // Every opening bracket stands two blanks after the end of the longest name.
  for (const agent::GroupFile& file : *response.AffectedItems) {
    std::string padding(longest - file.Filename.size() + 2, ' ');
    Print(Format("  %s%s[%s]\n", file.Filename, padding, file.Hash));
  }
  return Status::Ok();
}

Status showGroup(std::string_view agent_id) {
  // Only the first agent returned is reported; any further entries are ignored.
  Result<agent::AgentResponse> found = agent::GetAgents(agent::AgentIdList{{std::string(agent_id)}});
  if (!found.ok()) return found.error();
  const agent::AgentResponse& response = found.value();
  // Both checks are needed: a nonzero total with no entries would otherwise reach front() on an
  // empty list.
  if (response.TotalAffectedItems == 0 || Agents(response).empty()) {
    PrintNoAgent(response);
    return Status::Ok();
  }
  const agent::Agent& first = Agents(response).front();
  if (jsonOutput) {
    PrintJson(agent::ToJson(first));
    return Status::Ok();
  }
  Print(Format("The agent '%s' with ID '%s' belongs to groups: %s.\n", first.Name, first.ID, JoinedGroups(first)));
  return Status::Ok();
}

Status showSyncedAgent(std::string_view agent_id) {
  // Same flow as showGroup but on the sync lookup; the text sentence names the agent by the ID
  // given, not the one returned.
  Result<agent::AgentResponse> found = agent::GetAgentsSyncGroup({std::string(agent_id)});
  if (!found.ok()) return found.error();
  const agent::AgentResponse& response = found.value();
  if (response.TotalAffectedItems == 0 || Agents(response).empty()) {
    PrintNoAgent(response);
    return Status::Ok();
  }
  const agent::Agent& first = Agents(response).front();
  if (jsonOutput) {
    PrintJson(agent::ToJson(first));
    return Status::Ok();
  }
  // Synced false inserts " not", as in "Agent '001' is not synchronized.".
  Print(Format("Agent '%s' is%s synchronized.\n", agent_id, first.Synced ? "" : " not"));
  return Status::Ok();
}

}  // namespace kestrelon::cli
