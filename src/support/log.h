#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "src/support/error.h"
#include "src/support/format.h"

namespace kestrelon::support {

// A line logger: writes one whole line per call, with one write(2), to a
// file descriptor, after a prefix and an optional date/time header.
class LineLogger {
 public:
  enum Flags : unsigned {
    kDate = 1u << 0,          // 2026/12/15
    kTime = 1u << 1,          // 16:08:48
    kMicroseconds = 1u << 2,  // 16:08:48.123456, with kTime
    kLevel = 1u << 3,         // a level label after the header (see LevelLabel)
  };
  LineLogger(int fd, std::string prefix, unsigned flags) : fd_(fd), prefix_(std::move(prefix)), flags_(flags) {}

  // Thread-safe; adds a line end when the text has none.
  void WriteLine(std::string_view text);

  // The header for a given time; exposed for tests.
  std::string Header() const;

  // With kLevel, what goes between the header and a line's text: "" for a
  // line that names its level itself ("DEBUG: ...", "ERROR [...]: ..."),
  // "DEBUG: " for a "Response: ..." line, "INFO: " for every other line.
  static std::string_view LevelLabel(std::string_view text);

 private:
  int fd_;
  std::string prefix_;
  unsigned flags_;
  std::mutex mutex_;
};

namespace internal {
// The process-wide sink; absent (nullptr) unless installed.
extern LineLogger* g_logger;
}  // namespace internal

// Installs (or, with nullptr, removes) the process-wide sink. Not meant to
// race with logging calls: install it before the work starts.
void InstallLogSink(std::unique_ptr<LineLogger> sink);
bool LogSinkInstalled();

// "ERROR [<code>]: <message>", the code taken from an "Error <digits>" text.
void LogErrorLine(const Error& error);
void WriteLogLine(std::string_view text);

// Without a sink every call below costs one test of the sink and nothing
// else: no formatting happens and no error text is asked for.
inline void LogError(const Error& error) {
  if (internal::g_logger == nullptr) return;
  LogErrorLine(error);
}

template <typename... Args>
void LogInfo(std::string_view format, const Args&... args) {
  if (internal::g_logger == nullptr) return;
  WriteLogLine(Format(format, args...));
}

template <typename... Args>
void LogDebug(std::string_view format, const Args&... args) {
  if (internal::g_logger == nullptr) return;
  std::string full = "DEBUG: ";
  full += format;
  WriteLogLine(Format(full, args...));
}

inline void LogResponse(std::string_view text) {
  if (internal::g_logger == nullptr) return;
  WriteLogLine(Format("Response: %s", text));
}

// The code and message that LogError writes for an error text; exposed for tests.
struct ErrorCode {
  std::string code;
  std::string message;
};
ErrorCode SplitErrorCode(std::string_view text);

}  // namespace kestrelon::support
