#include "src/cli/commands.h"

namespace kestrelon::cli {

namespace {
support::Error NotAvailable() { return support::Error("Error: command not available yet"); }
}  // namespace

support::Status showGroups() { return NotAvailable(); }
support::Status showAgentsWithGroup(std::string_view) { return NotAvailable(); }
support::Status showGroupFiles(std::string_view) { return NotAvailable(); }
support::Status showGroup(std::string_view) { return NotAvailable(); }
support::Status showSyncedAgent(std::string_view) { return NotAvailable(); }

}  // namespace kestrelon::cli
