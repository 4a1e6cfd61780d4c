#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "daemon/listen_socket.h"

namespace kestrelon::dbd {

// Accepts clients on a listening socket and serves each one from a thread
// of its own with its own SQLite connection, so that a slow or dead client
// never holds up the others.
class Server {
 public:
  // Fails only when the stop notification cannot be set up.
  static support::Result<std::unique_ptr<Server>> Create(ListenSocket socket, std::string db_path);
  ~Server();  // stops, waits for every connection thread, closes the socket
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts and serves until RequestStop(); returns once every connection
  // thread has finished (see ServeConnection for what finishes a connection).
  // Fails only when waiting for clients fails; the connections end then too.
  support::Status Run();

  // Makes Run() return. Async-signal-safe; may be called from any thread,
  // before or during Run(), any number of times.
  void RequestStop();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  Server(ListenSocket socket, std::string db_path, int stop_fd);
  void Accept();
  void ServeClient(int fd, Worker& worker);
  void JoinFinishedWorkers();

  ListenSocket socket_;
  std::string db_path_;
  int stop_fd_;  // an eventfd that becomes readable for good on stop
  std::list<Worker> workers_;
};

}  // namespace kestrelon::dbd
