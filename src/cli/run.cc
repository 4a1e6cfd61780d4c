#include "src/cli/run.h"

#include "src/agent/operations.h"

namespace kestrelon::cli {

int RunGroupsTool(int, char**) {
  agent::InitApiClient();
  return 1;
}

}  // namespace kestrelon::cli
