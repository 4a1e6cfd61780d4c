#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/agent/api_client.h"
#include "src/agent/records.h"
#include "src/agent/rows.h"
#include "src/support/log.h"
#include "src/support/result.h"

namespace kestrelon::agent {

// Steps shared by the assignment and the removal of an agent. Every failure
// that ends one of those operations is written to the error log before it is
// returned.

// Writes the statement to the debug log with debug_format (the statement is
// its one argument) and sends it. A failed exchange is logged and returned
// unchanged.
support::Result<std::string> SendStep(APIClient& client, std::string_view debug_format,
                                      const std::string& statement);

// Decodes reply data into rows. A failure logs the decoder's own error and
// returns it wrapped: wrap_prefix followed by the decoder's text.
template <typename Row>
support::Result<std::vector<Row>> DecodeStep(std::string_view data, std::string_view wrap_prefix) {
  support::Result<std::vector<Row>> rows = DecodeRows<Row>(data);
  if (!rows.ok()) {
    support::LogError(rows.error());
    return support::Wrap(wrap_prefix, rows.error());
  }
  return rows;
}

// Logs an error the operation makes itself and hands it back.
support::Error LoggedError(support::Error error);

// "[{web} {db}]": each row's group between braces, the rows separated by
// single blanks between square brackets; no rows give "[]".
std::string RenderGroupColumnRows(const std::vector<agentGroupColumnRow>& rows);

// Reads the agent's group column back and passes only when the first row
// equals expected byte for byte. Otherwise fails with
// "verification failed: agent group is <rows>, expected <expected>", or with
// the exchange's or the decoder's error.
support::Status VerifyAgentGroup(APIClient& client, std::string_view agent_id, std::string_view expected);

// The success envelope of a change: total 1, an empty list, an empty map.
AgentResponse ChangeSucceeded();

}  // namespace kestrelon::agent
