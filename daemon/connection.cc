#include "daemon/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "daemon/daemon_log.h"
#include "src/agent/frame.h"
#include "src/agent/unix_stream.h"

namespace kestrelon::dbd {

using agent::kFrameHeaderSize;
using Clock = std::chrono::steady_clock;

namespace {

// A reply buffer this large is given back after its reply went out rather
// than kept for the next request.
constexpr size_t kKeptReplyCapacity = 16 * 1024 * 1024;

enum class ReadResult { kDone, kClosed, kStopped, kFailed };

bool Stopping(int stop_fd) {
  pollfd stop = {stop_fd, POLLIN, 0};
  return ::poll(&stop, 1, 0) > 0;
}

// Waits until fd is readable; false when the daemon stops first.
bool WaitReadable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return (fds[1].revents & POLLIN) == 0;
}

// Reads exactly size bytes. kClosed: the client closed before the first byte.
ReadResult ReadExact(int fd, int stop_fd, char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return done == 0 ? ReadResult::kClosed : ReadResult::kFailed;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitReadable(fd, stop_fd)) return ReadResult::kStopped;
    } else if (errno != EINTR) {
      return ReadResult::kFailed;
    }
  }
  return ReadResult::kDone;
}

// Waits until fd is writable. Once the daemon stops, waits at most
// kStopGraceMs more (deadline set on first notice); false when that runs out.
bool WaitWritable(int fd, int stop_fd, std::optional<Clock::time_point>& deadline) {
  while (true) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(left);
    }
    int ready = ::poll(fds, deadline ? 1 : 2, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) return true;  // writable, or an error that send reports
    deadline = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
  }
}

// Writes every byte; returns 0, or the errno value of the failure
// (ETIMEDOUT when the grace after a stop ran out).
int WriteAll(int fd, int stop_fd, std::string_view data) {
  std::optional<Clock::time_point> deadline;
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitWritable(fd, stop_fd, deadline)) return deadline ? ETIMEDOUT : errno;
    } else if (n < 0 && errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Reads one request into request. Logs what is a failure of the client.
ReadResult ReadRequest(int fd, int stop_fd, std::string& request) {
  char header[kFrameHeaderSize];
  ReadResult result = ReadExact(fd, stop_fd, header, sizeof header);
  if (result != ReadResult::kDone) {
    if (result == ReadResult::kFailed) LogLine("client left in the middle of a request header");
    return result;
  }
  const uint32_t length = agent::DecodeFrameHeader(header);
  if (length > kMaxRequestBody) {
    LogLine("refused a request of %d bytes; closing the connection", static_cast<int64_t>(length));
    std::string reply(kFrameHeaderSize, '\0');
    AppendErrorReply(reply, kTooBigCode, support::Format("request larger than %d bytes", static_cast<int64_t>(kMaxRequestBody)));
    agent::EncodeFrameHeader(static_cast<uint32_t>(reply.size() - kFrameHeaderSize), reply.data());
    static_cast<void>(WriteAll(fd, stop_fd, reply));
    return ReadResult::kFailed;
  }
  request.resize(length);
  result = ReadExact(fd, stop_fd, request.data(), length);
  if (result == ReadResult::kClosed || result == ReadResult::kFailed) {
    LogLine("client left in the middle of a request");
    return ReadResult::kFailed;
  }
  return result;
}

}  // namespace

void ServeConnection(int fd, int stop_fd, RequestHandler& handler) {
  std::string request;
  std::string reply;
  // Requests that arrive, or wait unread, after the stop are not taken.
  while (!Stopping(stop_fd) && ReadRequest(fd, stop_fd, request) == ReadResult::kDone) {
    handler.AnswerFrame(request, reply);
    if (int error = WriteAll(fd, stop_fd, reply); error != 0) {
      LogLine("could not send a reply: %s", agent::SystemReason(error));
      break;
    }
    if (reply.capacity() > kKeptReplyCapacity) std::string().swap(reply);
  }
  ::close(fd);
}

}  // namespace kestrelon::dbd
