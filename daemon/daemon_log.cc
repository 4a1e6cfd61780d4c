/*
 * Writes each log line to standard error through one lazily built, shared logger.
 */
#include "daemon/daemon_log.h"

#include <unistd.h>

#include "src/support/log.h"

namespace kestrelon::dbd {

void LogLine(std::string_view text) {
  static support::LineLogger logger(STDERR_FILENO, "kestrelon-dbd: ", 0);
  logger.WriteLine(text);
}

}  // namespace kestrelon::dbd
