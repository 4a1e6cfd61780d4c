/*
 * Holds the one process-wide API client in a function-local optional. InitApiClient creates it
 * explicitly, and apiClient creates it lazily on first use when it is still empty.
 */
#include "src/agent/operations.h"
#include "src/support/log.h"

namespace kestrelon::agent {

namespace {
std::optional<APIClient>& ProcessClientSlot() {
  static std::optional<APIClient> client;
  return client;
}
}  // namespace

void InitApiClient() {
  ProcessClientSlot().emplace(NewAPIClient());
  support::LogInfo("API client initialized");
}

APIClient& apiClient() {
  std::optional<APIClient>& slot = ProcessClientSlot();
  if (!slot.has_value()) slot.emplace(NewAPIClient());
  return *slot;
}

}  // namespace kestrelon::agent
