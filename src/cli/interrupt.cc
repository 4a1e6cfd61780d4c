/*
 * Turns SIGINT into an event handled by one helper thread. InstallInterruptWatcher first blocks
 * the signal in the caller, and the thread created afterwards inherits that mask.
 * WatchForInterrupt then collects the pending signal with sigwait, so no signal handler ever runs.
 * The mask must be set before pthread_create, or the watcher could take the signal with its
 * default effect.
 */
#include "src/cli/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "src/support/format.h"

namespace kestrelon::cli {

namespace {

sigset_t InterruptOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// Raw write(2): async-signal-safe and independent of the main thread's buffers.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void* WatchForInterrupt(void*) {
  sigset_t set = InterruptOnly();
  int signal_number = 0;
  // sigwait reports failure by its return value, not errno; any nonzero result just retries the
  // wait, so only a delivered SIGINT gets past this loop.
  while (::sigwait(&set, &signal_number) != 0) {
  }
  WriteAll(STDOUT_FILENO, "\n");
  WriteAll(STDERR_FILENO, "interrupted by user\n");
  ::_exit(1);
}

}  // namespace

support::Status InstallInterruptWatcher() {
  sigset_t set = InterruptOnly();
  int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) return support::Error(support::Format("error blocking SIGINT: %s", std::strerror(rc)));
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t watcher;
  rc = ::pthread_create(&watcher, &attr, WatchForInterrupt, nullptr);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return support::Error(support::Format("error starting the interrupt watcher: %s", std::strerror(rc)));
  }
  return support::Status::Ok();
}

}  // namespace kestrelon::cli
