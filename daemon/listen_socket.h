#pragma once

#include <sys/types.h>

#include <string>

#include "src/support/result.h"

namespace kestrelon::dbd {

// True when something accepts connections on the Unix socket path.
bool SomeoneListensOn(const std::string& path);

// The daemon's listening Unix stream socket. Owns its descriptor; on
// destruction closes it and removes the socket file, unless the file has
// been replaced by another one since. Movable, not copyable.
class ListenSocket {
 public:
  // Creates the missing parent directories (mode 0770), then binds path with
  // mode 0660 and listens. Refuses when a daemon already answers on path or
  // when path exists and is not a socket; a socket file that nobody answers
  // on (left by a daemon that died) is replaced.
  static support::Result<ListenSocket> Open(const std::string& path);

  ListenSocket(ListenSocket&& other) noexcept;
  ListenSocket& operator=(ListenSocket&& other) = delete;
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;
  ~ListenSocket();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  ListenSocket(int fd, std::string path, dev_t device, ino_t inode)
      : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}

  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;  // identity of the socket file this object bound
  ino_t inode_ = 0;
};

}  // namespace kestrelon::dbd
