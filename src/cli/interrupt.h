#pragma once

#include "src/support/result.h"

namespace kestrelon::cli {

// Installs the interrupt watcher. Must be called from the main thread before
// any other thread exists: it blocks SIGINT (and only SIGINT) in the calling
// thread, so that the signal stays pending (one slot) instead of acting, and
// starts one detached thread that waits for it. When SIGINT arrives the
// thread writes "\n" to standard output and "interrupted by user\n" to
// standard error, straight to the descriptors (it shares no data with the
// main thread, whose buffered streams it does not touch), and ends the
// process with status 1 wherever the main thread is.
// On failure SIGINT is unblocked again, keeping its default effect, and the
// error is returned.
support::Status InstallInterruptWatcher();

}  // namespace kestrelon::cli
