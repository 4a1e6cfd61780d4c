/*
 * Helpers that a change operation runs in order. SendStep logs and sends each statement, and
 * VerifyAgentGroup reads the group column back through SendStep and DecodeStep.
 * RenderGroupColumnRows formats the rows it found for the failure text, and ChangeSucceeded builds
 * the envelope returned once every step has passed.
 */
#include "src/agent/change_steps.h"

#include "src/agent/statements.h"
#include "src/support/format.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::Result;
using support::Status;

Result<std::string> SendStep(APIClient& client, std::string_view debug_format, const std::string& statement) {
  support::LogDebug(debug_format, statement);
  Result<std::string> data = client.doRequest(statement);
  if (!data.ok()) support::LogError(data.error());
  return data;
}

Error LoggedError(Error error) {
  support::LogError(error);
  return error;
}

std::string RenderGroupColumnRows(const std::vector<agentGroupColumnRow>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ' ';
    out += '{';
    out += rows[i].Group;
    out += '}';
  }
  out += ']';
  return out;
}

Status VerifyAgentGroup(APIClient& client, std::string_view agent_id, std::string_view expected) {
  Result<std::string> data = SendStep(client, "Verifying agent group update: %s", statements::AgentGroupColumn(agent_id));
  if (!data.ok()) return data.error();
  Result<std::vector<agentGroupColumnRow>> rows =
      DecodeStep<agentGroupColumnRow>(data.value(), "error parsing verification result: ");
  if (!rows.ok()) return rows.error();
  // Only the first row is compared and any extra rows are ignored. No rows at all fails with
  // "agent group is [], expected <group>".
  if (rows.value().empty() || rows.value().front().Group != expected) {
    return LoggedError(Error(Format("verification failed: agent group is %s, expected %s",
                                    RenderGroupColumnRows(rows.value()), expected)));
  }
  return Status::Ok();
}

AgentResponse ChangeSucceeded() {
  AgentResponse response;
  response.TotalAffectedItems = 1;
  // Both optionals are emplaced empty rather than left unset, so a success always carries an empty
  // list and an empty map.
  response.AffectedItems.emplace();
  response.FailedItems.emplace();
  return response;
}

}  // namespace kestrelon::agent
