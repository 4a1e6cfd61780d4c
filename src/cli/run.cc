#include "src/cli/run.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "src/agent/operations.h"
#include "src/cli/commands.h"
#include "src/cli/dispatch.h"
#include "src/cli/exit.h"
#include "src/cli/flag_set.h"
#include "src/cli/interrupt.h"
#include "src/cli/tool_options.h"
#include "src/cli/usage.h"
#include "src/support/log.h"
#include "src/support/output.h"

namespace kestrelon::cli {

namespace {

// The message (if any), "Usage of <prog>:" and the option listing on
// standard error, then the end of the process with the status.
[[noreturn]] void ExitWithListing(const std::string* message, std::string_view program, const FlagSet& flags,
                                  int status) {
  support::OutputStream& err = support::Stderr();
  if (message != nullptr) {
    err.Write(*message);
    err.Write("\n");
  }
  err.Write("Usage of ");
  err.Write(program);
  err.Write(":\n");
  err.Write(flags.Listing());
  logExit(status);
}

// Parses the arguments after the program path; a rejection or the listing
// request ends the process here.
ToolOptions ParseOrExit(const FlagSet& flags, int argc, char** argv, std::string_view program) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseOutcome outcome = ParseFlags(flags, args);
  if (const auto* rejection = std::get_if<Rejection>(&outcome)) {
    ExitWithListing(&rejection->message, program, flags, 2);
  }
  if (std::holds_alternative<ListingRequest>(outcome)) ExitWithListing(nullptr, program, flags, 0);
  return ToToolOptions(std::get<ParsedFlags>(outcome));
}

// The debug trace of -d: every log line on standard error, after the
// program name, the date, the time to the microsecond and the level.
void InstallDebugLogSink() {
  using support::LineLogger;
  support::InstallLogSink(std::make_unique<LineLogger>(
      STDERR_FILENO, "kestrelon-groups: ",
      LineLogger::kDate | LineLogger::kTime | LineLogger::kMicroseconds | LineLogger::kLevel));
}

}  // namespace

int RunGroupsTool(int argc, char** argv) {
  agent::InitApiClient();
  std::string_view program = argc > 0 ? argv[0] : "kestrelon-groups";
  FlagSet flags = DeclareToolOptions();
  ToolOptions options = ParseOrExit(flags, argc, argv, program);
  debug = options.debug;
  jsonOutput = options.json;
  if (debug) InstallDebugLogSink();
  if (options.help) usage(program);
  // Without a watcher SIGINT keeps its default effect, which still stops the tool.
  if (support::Status watcher = InstallInterruptWatcher(); !watcher.ok()) support::LogError(watcher.error());
  Dispatch(options, RealCommands());
}

}  // namespace kestrelon::cli
