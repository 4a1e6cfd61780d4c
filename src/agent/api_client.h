#pragma once

#include <cstddef>
#include <cstdint>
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
  // becomes the error "Error <daemon's text>". A failed write or read keeps
  // the connection: the next request goes out on it again.
  support::Result<std::string> doRequest(std::string_view request);

  // Declared for completeness; nothing in the tool calls it.
  support::Status close();

  bool connected() const { return conn_.has_value(); }
  // The open connection, or nullptr when unconnected; for inspection.
  const UnixStream* connection() const { return conn_.has_value() ? &*conn_ : nullptr; }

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
  // Reads a body of the announced length from conn_ into a buffer made first.
  support::Result<std::string> ReadBody(uint32_t length);

  std::optional<UnixStream> conn_;
};

// Spare capacity behind every reply body, so that a JSON decoder that needs
// padding after its input can read the reply data in place, without a copy.
// The data that doRequest returns keeps the body's buffer.
inline constexpr size_t kReplyBodyPadding = 64;

// A new, unconnected client. No input, output or logging.
APIClient NewAPIClient();

// Classifies a reply body (exposed for tests and fuzzing): a body beginning
// with "err" becomes the error "Error " + the body from its fifth byte on
// (a bare "err" gives "Error "); everything else is logged as received and
// becomes the reply data: "ok" stays "ok", "ok []" gives "[]", "ok <rest>"
// gives <rest>, any other body comes back whole. The data reuses the body's
// buffer, so its spare capacity is kept.
support::Result<std::string> ClassifyReply(std::string body);

}  // namespace kestrelon::agent
