#include "tests/support/fake_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "src/agent/frame.h"

namespace kestrelon::testing {

namespace {

// The pause between the chunks of a raw reply, long enough for the reader to
// take each chunk in a read of its own.
constexpr int kChunkPauseMillis = 20;

struct Step {
  enum class Kind { kReply, kRaw, kRawThenClose, kClose, kHang };
  Kind kind;
  std::vector<std::string> chunks;  // kReply: the frame; kRaw*: the raw chunks
};

std::string Frame(const std::string& body) { return agent::EncodeFrame(body); }

// Waits until fd is ready for events or the wake pipe is readable. Returns
// false on wake-up (the daemon is stopping) and on poll failure; a timeout
// of -1 waits without limit, and a timeout that passes returns true.
bool WaitFor(int fd, short events, int wake_fd, int timeout_millis) {
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, events, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    int rc = ::poll(fds, count, timeout_millis);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    return (fds[0].revents & POLLIN) == 0;
  }
}

}  // namespace

struct FakeDaemon::State {
  std::string socket_path;
  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;

  mutable std::mutex mutex;
  std::deque<Step> script;
  std::function<std::optional<std::string>(const std::string&)> fallback;
  std::vector<std::string> requests;
  std::vector<std::string> first_reads;
  std::vector<std::thread> workers;
  bool stopping = false;

  std::thread acceptor;

  void AcceptLoop();
  void Serve(int fd, size_t index);
  Step NextStep(const std::string& request);
  bool Perform(int fd, const Step& step);
  bool SendAll(int fd, std::string_view data);
};

FakeDaemon::FakeDaemon(const std::string& home) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.fallback = [](const std::string&) -> std::optional<std::string> { return std::string("ok []"); };
  std::filesystem::path dir = std::filesystem::path(home) / "queue" / "db";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  s.socket_path = (dir / "wdb").string();

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "FakeDaemon: pipe: " << std::strerror(errno);
    return;
  }
  s.wake_read = wake[0];
  s.wake_write = wake[1];

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (s.socket_path.size() >= sizeof(address.sun_path)) {
    ADD_FAILURE() << "FakeDaemon: socket path too long: " << s.socket_path;
    return;
  }
  std::memcpy(address.sun_path, s.socket_path.c_str(), s.socket_path.size() + 1);
  ::unlink(s.socket_path.c_str());
  s.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.listen_fd < 0 || ::bind(s.listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(s.listen_fd, 64) != 0) {
    ADD_FAILURE() << "FakeDaemon: cannot listen on " << s.socket_path << ": " << std::strerror(errno);
    return;
  }
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
}

FakeDaemon::~FakeDaemon() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  // One byte left unread keeps the pipe readable, which wakes every waiter.
  if (s.wake_write >= 0) {
    ssize_t ignored = ::write(s.wake_write, "x", 1);
    (void)ignored;
  }
  if (s.acceptor.joinable()) s.acceptor.join();
  // The acceptor has stopped, so the list of workers no longer grows.
  for (std::thread& worker : s.workers) worker.join();
  if (s.listen_fd >= 0) {
    ::close(s.listen_fd);
    ::unlink(s.socket_path.c_str());
  }
  if (s.wake_read >= 0) ::close(s.wake_read);
  if (s.wake_write >= 0) ::close(s.wake_write);
}

void FakeDaemon::State::AcceptLoop() {
  for (;;) {
    if (!WaitFor(listen_fd, POLLIN, wake_read, -1)) return;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // EAGAIN when the peer gave up; anything else (EMFILE, ...) gets a
      // short pause so that a lasting failure does not spin.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
          !WaitFor(-1, 0, wake_read, kChunkPauseMillis)) {
        return;
      }
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) {
      ::close(fd);
      return;
    }
    size_t index = first_reads.size();
    first_reads.emplace_back();
    workers.emplace_back([this, fd, index] {
      Serve(fd, index);
      ::close(fd);
    });
  }
}

// Reads frames off one connection and answers each with the next step.
// Returns when the peer closes, a step closes, or the daemon stops.
void FakeDaemon::State::Serve(int fd, size_t index) {
  std::string buffer;
  bool first = true;
  char chunk[65536];
  for (;;) {
    while (buffer.size() >= agent::kFrameHeaderSize) {
      size_t length = agent::DecodeFrameHeader(buffer.data());
      if (buffer.size() < agent::kFrameHeaderSize + length) break;
      std::string request = buffer.substr(agent::kFrameHeaderSize, length);
      buffer.erase(0, agent::kFrameHeaderSize + length);
      if (!Perform(fd, NextStep(request))) return;
    }
    if (!WaitFor(fd, POLLIN, wake_read, -1)) return;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    if (first) {
      std::lock_guard<std::mutex> lock(mutex);
      first_reads[index].assign(chunk, static_cast<size_t>(n));
      first = false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// Records the request and picks its answer; both happen under one lock, so
// the script is consumed in the order the requests are recorded.
Step FakeDaemon::State::NextStep(const std::string& request) {
  std::function<std::optional<std::string>(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request);
    if (!script.empty()) {
      Step step = std::move(script.front());
      script.pop_front();
      return step;
    }
    handler = fallback;
  }
  std::optional<std::string> body = handler(request);
  if (!body.has_value()) return Step{Step::Kind::kClose, {}};
  return Step{Step::Kind::kReply, {Frame(*body)}};
}

// Carries out one step; false means the connection is to be closed.
bool FakeDaemon::State::Perform(int fd, const Step& step) {
  switch (step.kind) {
    case Step::Kind::kReply:
      return SendAll(fd, step.chunks.front());
    case Step::Kind::kRaw:
    case Step::Kind::kRawThenClose:
      for (size_t i = 0; i < step.chunks.size(); ++i) {
        if (i > 0 && !WaitFor(-1, 0, wake_read, kChunkPauseMillis)) return false;
        if (!SendAll(fd, step.chunks[i])) return false;
      }
      return step.kind == Step::Kind::kRaw;
    case Step::Kind::kClose:
      return false;
    case Step::Kind::kHang:
      WaitFor(-1, 0, wake_read, -1);
      return false;
  }
  return false;
}

bool FakeDaemon::State::SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, wake_read, -1)) return false;
      continue;
    }
    if (n < 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void FakeDaemon::Reply(const std::string& body) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->script.push_back(Step{Step::Kind::kReply, {Frame(body)}});
}

void FakeDaemon::ReplyRaw(const std::vector<std::string>& chunks) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->script.push_back(Step{Step::Kind::kRaw, chunks});
}

void FakeDaemon::ReplyRawThenClose(const std::vector<std::string>& chunks) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->script.push_back(Step{Step::Kind::kRawThenClose, chunks});
}

void FakeDaemon::CloseWithoutReply() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->script.push_back(Step{Step::Kind::kClose, {}});
}

void FakeDaemon::Hang() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->script.push_back(Step{Step::Kind::kHang, {}});
}

void FakeDaemon::SetFallback(std::function<std::optional<std::string>(const std::string& request)> handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fallback = std::move(handler);
}

std::vector<std::string> FakeDaemon::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

int FakeDaemon::Connections() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(state_->first_reads.size());
}

std::vector<std::string> FakeDaemon::FirstReads() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->first_reads;
}

}  // namespace kestrelon::testing
