#include "src/cli/commands.h"

namespace kestrelon::cli {

namespace {
support::Error NotAvailable() { return support::Error("Error: command not available yet"); }
}  // namespace

support::Status setGroup(std::string_view, std::string_view, bool, bool) { return NotAvailable(); }
support::Status unsetGroup(std::string_view, std::string_view, bool) { return NotAvailable(); }

}  // namespace kestrelon::cli
