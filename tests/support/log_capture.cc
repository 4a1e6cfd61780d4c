/*
 * Points the process-wide log sink at an anonymous in-memory file for the life of a test and reads
 * back what was written since the previous read. Reading goes by its own offset, so the sink keeps
 * appending while the test takes text in pieces.
 */
#include "tests/support/log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "src/support/log.h"

namespace kestrelon::testing {

LogCapture::LogCapture(const std::string& prefix, unsigned flags) {
  // MFD_CLOEXEC keeps the memory file out of any binary the test starts.
  fd_ = ::memfd_create("kestrelon-log", MFD_CLOEXEC);
  if (fd_ < 0) {
    // No sink is installed, and fd_ stays negative, so the destructor skips the close.
    ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
    return;
  }
  support::InstallLogSink(std::make_unique<support::LineLogger>(fd_, prefix, flags));
}

LogCapture::~LogCapture() {
  support::InstallLogSink(nullptr);
  if (fd_ >= 0) ::close(fd_);
}

std::string LogCapture::TakeText() {
  std::string text;
  char chunk[65536];
  for (;;) {
    // pread at read_offset_ leaves the sink's write position alone; the loop stops at zero,
    // meaning everything written so far was read, or at any error other than EINTR.
    ssize_t n = ::pread(fd_, chunk, sizeof chunk, read_offset_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    read_offset_ += n;
  }
  return text;
}

std::vector<std::string> LogCapture::TakeLines() {
  std::string text = TakeText();
  std::vector<std::string> lines;
  size_t start = 0;
  // A trailing line end adds no empty line: "a\n" gives {"a"}, while "a\n\nb" gives {"a", "",
  // "b"}.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kestrelon::testing
