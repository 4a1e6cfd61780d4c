#pragma once

#include "src/support/error.h"

namespace kestrelon::cli {

// Flushes standard output, writes the error's text and a line end to
// standard error when an error is given, and ends the process with the
// status. Safe to call from any thread; never returns.
[[noreturn]] void logExit(int code);
[[noreturn]] void logExit(int code, const support::Error& error);

}  // namespace kestrelon::cli
