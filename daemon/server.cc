/*
 * Runs the daemon's accept loop. Run polls the listening socket and a stop eventfd. Each accepted
 * client gets a Worker in a std::list and a thread that opens its own SQLite connection and serves
 * the client, with the stop eventfd passed along to the connection code. A worker sets done as its
 * last step. After each wake-up the loop joins and erases the workers that have finished, and Run
 * or the destructor joins the rest. Each thread holds a reference to its Worker, and a std::list
 * keeps element addresses stable while other workers are added or erased.
 */
#include "daemon/server.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "daemon/connection.h"
#include "daemon/daemon_log.h"
#include "daemon/sqlite_store.h"
#include "src/agent/unix_stream.h"
#include "src/support/format.h"

namespace kestrelon::dbd {

using support::Error;
using support::Result;

namespace {

// Pause after a failed accept (out of descriptors, say), so that a lasting
// failure does not spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// Stop signals are taken by the thread that runs the accept loop only.
void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

Result<std::unique_ptr<Server>> Server::Create(ListenSocket socket, std::string db_path) {
  // Nothing ever reads the eventfd, so once written it stays readable; non-blocking mode keeps the
  // write in RequestStop from ever blocking.
  int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return Error(support::Format("cannot create eventfd: %s", agent::SystemReason(errno)));
  return std::unique_ptr<Server>(new Server(std::move(socket), std::move(db_path), stop_fd));
}

Server::Server(ListenSocket socket, std::string db_path, int stop_fd)
    : socket_(std::move(socket)), db_path_(std::move(db_path)), stop_fd_(stop_fd) {}

Server::~Server() {
  RequestStop();
  for (Worker& worker : workers_) worker.thread.join();
  ::close(stop_fd_);
}

void Server::RequestStop() {
  const uint64_t one = 1;
  // Each call adds one to the counter. A failed write is ignored because it can only fail once the
  // counter is already nonzero, and the eventfd is then readable anyway.
  ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
  (void)ignored;
}

support::Status Server::Run() {
  support::Status status;
  while (true) {
    pollfd fds[2] = {{socket_.fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      status = Error(support::Format("poll: %s", agent::SystemReason(errno)));
      RequestStop();
      break;
    }
    // The stop check comes first, so connections still waiting are not accepted once a stop is
    // requested.
    if (fds[1].revents & POLLIN) break;
    if (fds[0].revents & POLLIN) Accept();
    JoinFinishedWorkers();
  }
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
  return status;
}

void Server::Accept() {
  int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // A client hanging up before accept (ECONNABORTED) and the other two errors are passing
    // conditions, so the next poll simply retries.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return;
    LogLine("accept failed: %s", agent::SystemReason(errno));
    std::this_thread::sleep_for(kAcceptRetryDelay);
    return;
  }
  Worker& worker = workers_.emplace_back();
  // The Worker reference stays valid because its list element is erased only after done is set and
  // the thread has been joined.
  worker.thread = std::thread([this, fd, &worker] { ServeClient(fd, worker); });
}

void Server::ServeClient(int fd, Worker& worker) {
  BlockStopSignals();
  auto connection = SqliteConnection::Open(db_path_);
  if (connection.ok()) {
    RequestHandler handler(connection.value().handle());
    ServeConnection(fd, stop_fd_, handler);
  } else {
    LogLine(connection.error().text());
    ::close(fd);
  }
  // done is set last, so the join that follows waits only for the thread to return, which includes
  // closing the SQLite connection.
  worker.done = true;
}

// Each thread is joined before its element is erased, since destroying a joinable std::thread
// terminates the program.
void Server::JoinFinishedWorkers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kestrelon::dbd
