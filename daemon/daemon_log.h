#pragma once

#include <string_view>

#include "src/support/format.h"

namespace kestrelon::dbd {

// Writes "kestrelon-dbd: <text>" as one line to standard error with a
// single write. Safe to call from any thread.
void LogLine(std::string_view text);

template <typename... Args>
void LogLine(std::string_view format, const Args&... args) {
  LogLine(std::string_view(support::Format(format, args...)));
}

}  // namespace kestrelon::dbd
