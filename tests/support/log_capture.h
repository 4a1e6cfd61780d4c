#pragma once

#include <string>
#include <vector>

namespace kestrelon::testing {

// Installs the process-wide log sink for the life of the object, writing to
// an in-memory file, and removes it again (back to absent) on destruction.
// The file has no size limit, so a test that logs a lot cannot block.
class LogCapture {
 public:
  explicit LogCapture(const std::string& prefix = "", unsigned flags = 0);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the previous call.
  std::string TakeText();
  // The same, as lines without their line ends.
  std::vector<std::string> TakeLines();

  // The sink's destination, for tests that remove the sink themselves.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  long long read_offset_ = 0;
};

}  // namespace kestrelon::testing
