/*
 * Sends text to a descriptor either at once or through buffer_, which Write flushes before it
 * would pass kLimit. Flush writes until the buffer is empty, retrying EINTR, and then clears it.
 */
#include "src/support/output.h"

#include <unistd.h>

#include <cerrno>

namespace kestrelon::support {

void OutputStream::Write(std::string_view text) {
  if (immediate_) {
    buffer_ += text;
    Flush();
    return;
  }
  if (buffer_.size() + text.size() > kLimit) Flush();
  // The buffer is empty here, so oversized text goes out alone.
  if (text.size() >= kLimit) {
    buffer_ = text;
    Flush();
    return;
  }
  buffer_ += text;
}

void OutputStream::Flush() {
  std::string_view data(buffer_);
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a closed stream loses the text; there is nobody to tell
    data.remove_prefix(static_cast<size_t>(n));
  }
  buffer_.clear();
}

OutputStream& Stdout() {
  static OutputStream stream(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1);
  return stream;
}

OutputStream& Stderr() {
  static OutputStream stream(STDERR_FILENO, true);
  return stream;
}

}  // namespace kestrelon::support
