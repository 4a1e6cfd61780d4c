/*
 * Ends the process after flushing both output streams. _exit skips atexit handlers and static
 * destructors, so these flushes are what get buffered text out.
 */
#include "src/cli/exit.h"

#include <unistd.h>

#include "src/support/output.h"

namespace kestrelon::cli {

void logExit(int code) {
  support::Stdout().Flush();
  support::Stderr().Flush();
  ::_exit(code);
}

void logExit(int code, const support::Error& error) {
  support::Stdout().Flush();
  support::Stderr().Write(error.text());
  support::Stderr().Write("\n");
  support::Stderr().Flush();
  ::_exit(code);
}

}  // namespace kestrelon::cli
