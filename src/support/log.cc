/*
 * Holds the process-wide logger. InstallLogSink keeps ownership in a function-local unique_ptr and
 * publishes the raw pointer in internal::g_logger, which the inline helpers test before any
 * formatting. Each line is built in full (header, optional level label, text, line end) and then
 * written under the logger's mutex. Error lines split an "Error <digits>" text into a code and a
 * message.
 */
#include "src/support/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace kestrelon::support {

namespace internal {
LineLogger* g_logger = nullptr;
}  // namespace internal

namespace {
std::unique_ptr<LineLogger>& OwnedSink() {
  static std::unique_ptr<LineLogger> sink;
  return sink;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write, or any error other than EINTR, drops the rest of the line without a
    // report.
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

std::string LineLogger::Header() const {
  std::string header = prefix_;
  // Without date or time flags no clock is read; kMicroseconds is tested only inside the kTime
  // branch.
  if ((flags_ & (kDate | kTime)) == 0) return header;
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char buf[64];
  if (flags_ & kDate) {
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    header += buf;
  }
  if (flags_ & kTime) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    header += buf;
    if (flags_ & kMicroseconds) {
      std::snprintf(buf, sizeof buf, ".%06ld", static_cast<long>(now.tv_usec));
      header += buf;
    }
    header += ' ';
  }
  return header;
}

std::string_view LineLogger::LevelLabel(std::string_view text) {
  // Lines that already carry a level, as LogDebug and LogErrorLine write them, get no second
  // label.
  if (text.starts_with("DEBUG: ") || text.starts_with("ERROR [")) return "";
  if (text.starts_with("Response: ")) return "DEBUG: ";
  return "INFO: ";
}

void LineLogger::WriteLine(std::string_view text) {
  std::string line = Header();
  if (flags_ & kLevel) line += LevelLabel(text);
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  // Building the header and the text runs outside the lock; only the write is serialised.
  std::lock_guard<std::mutex> lock(mutex_);
  WriteAll(fd_, line);
}

void InstallLogSink(std::unique_ptr<LineLogger> sink) {
  OwnedSink() = std::move(sink);
  // The old sink is destroyed by the assignment while g_logger still points at it, so this must
  // not overlap logging.
  internal::g_logger = OwnedSink().get();
}

bool LogSinkInstalled() { return internal::g_logger != nullptr; }

ErrorCode SplitErrorCode(std::string_view text) {
  constexpr std::string_view kPrefix = "Error ";
  // The text must start with "Error " and have more after it; otherwise the code is "unknown" and
  // the whole text is the message.
  if (text.size() <= kPrefix.size() || text.substr(0, kPrefix.size()) != kPrefix) {
    return {"unknown", std::string(text)};
  }
  std::string_view rest = text.substr(kPrefix.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return {"unknown", std::string(text)};
  std::string_view remainder = rest.substr(digits);
  // "Error 404 - not found" gives code "404" and message "not found"; "Error 404" gives an empty
  // message, and a bare " - " with nothing after it is kept.
  if (remainder.size() > 3 && remainder.substr(0, 3) == " - ") remainder.remove_prefix(3);
  return {std::string(rest.substr(0, digits)), std::string(remainder)};
}

void LogErrorLine(const Error& error) {
  ErrorCode split = SplitErrorCode(error.text());
  WriteLogLine(Format("ERROR [%s]: %s", split.code, split.message));
}

void WriteLogLine(std::string_view text) {
  if (internal::g_logger != nullptr) internal::g_logger->WriteLine(text);
}

}  // namespace kestrelon::support
