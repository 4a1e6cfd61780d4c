#include "src/cli/commands.h"

namespace kestrelon::cli {

// Written once by RunGroupsTool right after parsing, read-only afterwards.
bool jsonOutput = false;
bool debug = false;

}  // namespace kestrelon::cli
