/*
 * Checks group names for one or more ASCII letters, digits, underscores or hyphens, and builds the
 * validation errors for a bad or a taken name.
 */
#include "src/support/group_name.h"

#include <algorithm>

#include "src/support/format.h"

namespace kestrelon::support {
namespace {

bool IsGroupNameCharacter(char c) {
  // Explicit ranges instead of isalnum keep the test independent of the locale and reject every
  // byte above 0x7f.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool IsValidGroupName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), IsGroupNameCharacter);
}

Status ValidateGroupName(std::string_view name) {
  if (IsValidGroupName(name)) return Status::Ok();
  return Error::Validation(Format(
      "invalid group name '%s': only alphanumeric characters, hyphens, and underscores are allowed", name));
}

const Error& ErrGroupExists() {
  // Allocated once and never freed, so every call returns the same object and it outlives static
  // destruction.
  static const Error* const kGroupExists = new Error(Error::Validation("group already exists"));
  return *kGroupExists;
}

}  // namespace kestrelon::support
