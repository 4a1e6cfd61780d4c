#include "src/agent/api_client.h"

#include <algorithm>
#include <new>

#include "src/agent/frame.h"
#include "src/agent/installation.h"
#include "src/support/log.h"

namespace kestrelon::agent {

using support::Error;
using support::Format;
using support::LogDebug;
using support::LogError;
using support::Result;
using support::Status;

APIClient NewAPIClient() { return APIClient(); }

Status APIClient::connect() {
  if (conn_.has_value()) return Status::Ok();
  std::string path = SocketPath();
  LogDebug("Connecting to socket: %s", path);
  Result<UnixStream> stream = UnixStream::Connect(path);
  if (!stream.ok()) {
    LogError(stream.error());
    return Error(Format("error connecting to Kestrelon DB socket: %v", stream.error()));
  }
  conn_.emplace(std::move(stream).value());
  LogDebug("Connected to socket successfully");
  return Status::Ok();
}

Status APIClient::close() {
  if (conn_.has_value()) conn_->Close();
  conn_.reset();
  return Status::Ok();
}

Result<std::string> APIClient::doRequest(std::string_view request) {
  if (Status status = connect(); !status.ok()) {
    LogError(status.error());
    return status.error();
  }
  std::string frame = EncodeFrame(request);
  LogDebug("Sending request: %s", request);
  if (Status status = conn_->WriteAll(frame); !status.ok()) {
    LogError(status.error());
    return Error(Format("error sending query: %v", status.error()));
  }
  char header[kFrameHeaderSize];
  if (Status status = conn_->ReadExact(header, sizeof header); !status.ok()) {
    LogError(status.error());
    return Error(Format("error reading response header: %v", status.error()));
  }
  Result<std::string> body = ReadBody(DecodeFrameHeader(header));
  if (!body.ok()) {
    LogError(body.error());
    return Error(Format("error reading response body: %v", body.error()));
  }
  return ClassifyReply(std::move(body).value());
}

// A buffer of the announced length (plus the padding capacity) is reserved
// before anything is read; an announced length the process cannot hold fails
// the exchange instead of ending the process. The body then arrives in
// pieces of at most kBodyPiece bytes, so only bytes that really come touch
// memory: a header announcing far more than follows costs address space,
// not memory, until the stream ends.
Result<std::string> APIClient::ReadBody(uint32_t length) {
  constexpr size_t kBodyPiece = size_t{1} << 20;
  std::string body;
  try {
    body.reserve(static_cast<size_t>(length) + kReplyBodyPadding);
  } catch (const std::bad_alloc&) {
    return Error(Format("cannot allocate a reply body of %d bytes", static_cast<int64_t>(length)));
  }
  std::string piece(std::min<size_t>(length, kBodyPiece), '\0');
  while (body.size() < length) {
    size_t want = std::min(piece.size(), static_cast<size_t>(length) - body.size());
    if (Status status = conn_->ReadExact(piece.data(), want); !status.ok()) {
      // The stream ended at a piece boundary, but part of the body had come.
      if (!body.empty() && status.error().text() == "EOF") return Error("unexpected EOF");
      return status.error();
    }
    body.append(piece, 0, want);
  }
  return body;
}

Result<std::string> ClassifyReply(std::string body) {
  // A bare "err" carries no text; it is still a failure, never data.
  if (body.size() >= 3 && body.compare(0, 3, "err") == 0) {
    std::string_view text(body);
    text.remove_prefix(body.size() >= 4 ? 4 : 3);
    size_t dash = text.find(" - ");
    Error error(dash == std::string_view::npos
                    ? Format("Error %s", text)
                    : Format("Error %s - %s", text.substr(0, dash), text.substr(dash + 3)));
    LogError(error);
    return error;
  }
  LogDebug("Received response: %s", body);
  if (body == "ok") return body;
  // "ok []" and "ok <data>" both drop the first three bytes; erase keeps the
  // buffer and its spare capacity.
  const bool ok_prefix = body.size() >= 3 && body.compare(0, 3, "ok ") == 0;
  if (ok_prefix) body.erase(0, 3);
  return body;
}

}  // namespace kestrelon::agent
