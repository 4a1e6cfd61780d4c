#pragma once

#include <string>
#include <string_view>

namespace kestrelon::support {

// Writes to a file descriptor. On a terminal every write goes out at once,
// so each line appears when it is produced. Into a pipe or a file, text
// goes through a bounded buffer, so a report of a million lines leaves in
// large writes instead of one write per line; Flush() is called before
// anything blocks (a prompt's read, an exit), so nothing waits in the
// buffer while the tool waits.
class OutputStream {
 public:
  // immediate: every write goes out at once (no buffering).
  OutputStream(int fd, bool immediate) : fd_(fd), immediate_(immediate) {}
  ~OutputStream() { Flush(); }

  void Write(std::string_view text);
  void Flush();

 private:
  static constexpr size_t kLimit = 64 * 1024;
  int fd_;
  bool immediate_;  // a terminal: no buffering
  std::string buffer_;
};

// The process's standard output (buffered unless it is a terminal) and
// standard error (never buffered).
OutputStream& Stdout();
OutputStream& Stderr();

}  // namespace kestrelon::support
