#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/agent/records.h"
#include "src/agent/unix_stream.h"
#include "src/support/result.h"

namespace kestrelon::agent {

// A client of the database daemon with at most one connection, opened on
// the first request and kept until the process ends (nothing closes it).
// Not thread-safe: one thread, requests strictly one after another.
class APIClient {
 public:
  APIClient() = default;
  APIClient(APIClient&&) = default;
  APIClient& operator=(APIClient&&) = default;

  // Opens the connection to <home>/queue/db/wdb when there is none. A failed
  // connect leaves the client unconnected, so the next request tries again.
  support::Status connect();

  // One exchange: one request frame written in a single write, one reply
  // frame read in full, the reply classified. Returns the reply data (JSON
  // text, or the acknowledgements "ok" and "[]") or an error; an "err" reply
  // becomes the error "Error <daemon's text>".
  support::Result<std::string> doRequest(std::string_view request);

  // Declared for completeness; nothing in the tool calls it.
  support::Status close();

  bool connected() const { return conn_.has_value(); }

  // Group queries.
  support::Result<GroupResponse> GetGroups();
  support::Result<AgentResponse> GetAgentsInGroup(std::string_view group);
  support::Result<GroupFileResponse> GetGroupFiles(std::string_view group);

  // Agent lookup.
  support::Result<AgentResponse> GetAgentsByQuery(std::string_view condition);
  support::Result<AgentResponse> GetAgentsByID(std::string_view agent_id);

  // Changes.
  support::Result<GroupResponse> CreateGroup(std::string_view group);
  support::Result<GroupResponse> DeleteGroup(std::string_view group);
  support::Result<AgentResponse> AddAgentToGroup(std::string_view agent_id, std::string_view group);
  support::Result<AgentResponse> RemoveAgentFromGroup(std::string_view agent_id, std::string_view group);

 private:
  std::optional<UnixStream> conn_;
};

// A new, unconnected client. No input, output or logging.
APIClient NewAPIClient();

// Classifies a reply body (exposed for tests and fuzzing): an "err" body
// becomes an error, everything else the reply data.
support::Result<std::string> ClassifyReply(std::string body);

}  // namespace kestrelon::agent
