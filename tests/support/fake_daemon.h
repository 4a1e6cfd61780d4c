#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrelon::testing {

// A scripted stand-in for the database daemon, listening on
// <home>/queue/db/wdb (directories created) from a thread of the test
// process. The real kestrelon-groups binary or an in-process APIClient can
// talk to it. Scripted steps answer the requests in arrival order, across
// all connections; when the script runs out, the fallback handler answers.
class FakeDaemon {
 public:
  explicit FakeDaemon(const std::string& home);
  ~FakeDaemon();  // stops listening, closes every connection, joins the thread
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // Answers the next request with a well-formed frame holding body.
  void Reply(const std::string& body);
  // Answers the next request with raw bytes (header included, so it may
  // lie), written chunk by chunk with a short pause between chunks.
  void ReplyRaw(const std::vector<std::string>& chunks);
  // Like ReplyRaw, then closes that connection (a reply cut off part-way).
  void ReplyRawThenClose(const std::vector<std::string>& chunks);
  // Reads the next request and closes that connection without a reply.
  void CloseWithoutReply();
  // Reads the next request and never answers (until destruction).
  void Hang();

  // Answers requests once the script is exhausted; returns the reply body,
  // or nullopt to close the connection. Default: "ok []" to every request.
  // The handler runs on the daemon's connection threads, possibly on two at
  // once when two connections are open, so it must be safe to call so.
  void SetFallback(std::function<std::optional<std::string>(const std::string& request)> handler);

  // Every request payload received so far, in order (thread-safe copy).
  std::vector<std::string> Requests() const;
  // Connections accepted so far.
  int Connections() const;
  // The bytes of the first read on each connection, in accept order (empty
  // while nothing has arrived). A read may glue several writes together, so
  // this shows what arrived first, not how the peer wrote it.
  std::vector<std::string> FirstReads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrelon::testing
