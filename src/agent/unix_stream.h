#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "src/support/result.h"

namespace kestrelon::agent {

// A connected Unix stream socket. Owns its descriptor; movable, not copyable.
// Every operation restarts after EINTR and waits without a time limit.
class UnixStream {
 public:
  // Errors read "dial unix <path>: <reason>".
  static support::Result<UnixStream> Connect(const std::string& path);

  UnixStream(UnixStream&& other) noexcept;
  UnixStream& operator=(UnixStream&& other) noexcept;
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;
  ~UnixStream();

  // Hands every byte to the socket, or fails with "write unix <path>: <reason>".
  // Never raises SIGPIPE.
  support::Status WriteAll(std::string_view data);

  // Reads exactly size bytes. The stream ending before the first byte gives
  // the error "EOF", ending part-way "unexpected EOF"; other failures read
  // "read unix <path>: <reason>".
  support::Status ReadExact(char* out, size_t size);

  void Close();
  int fd() const { return fd_; }
  // How many WriteAll calls this stream has served, failed ones included.
  size_t write_calls() const { return write_calls_; }

 private:
  UnixStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  size_t write_calls_ = 0;
};

// The system's reason for an errno value, in lower case ("no such file or directory").
std::string SystemReason(int error_number);

}  // namespace kestrelon::agent
