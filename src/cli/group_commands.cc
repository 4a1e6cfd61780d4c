#include "src/cli/commands.h"

namespace kestrelon::cli {

namespace {
support::Error NotAvailable() { return support::Error("Error: command not available yet"); }
}  // namespace

support::Status createGroup(std::string_view, bool) { return NotAvailable(); }
support::Status removeGroup(std::string_view, bool) { return NotAvailable(); }

}  // namespace kestrelon::cli
