#pragma once

#include <string>
#include <string_view>

namespace kestrelon::support {

// Writes to a file descriptor through a bounded buffer. A report of a
// million lines goes out in large writes instead of one write per line;
// Flush() is called before anything blocks (a prompt's read, an exit), so
// nothing waits in the buffer while the tool waits.
class OutputStream {
 public:
  explicit OutputStream(int fd) : fd_(fd) {}
  ~OutputStream() { Flush(); }

  void Write(std::string_view text);
  void Flush();

 private:
  static constexpr size_t kLimit = 64 * 1024;
  int fd_;
  std::string buffer_;
};

// The process's standard output and standard error.
OutputStream& Stdout();
OutputStream& Stderr();

}  // namespace kestrelon::support
