// The group-name rule against a plain per-character check: a name is valid
// exactly when it is not empty and every byte is a letter A-Z or a-z, a
// digit, "_" or "-". Validation fails with a validation error that quotes
// the name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "src/support/group_name.h"

namespace {

bool AllowedByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool PlainRule(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!AllowedByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  namespace support = kestrelon::support;
  const bool expected = PlainRule(name);
  FUZZ_CHECK(support::IsValidGroupName(name) == expected);
  support::Status status = support::ValidateGroupName(name);
  FUZZ_CHECK(status.ok() == expected);
  if (!status.ok()) {
    FUZZ_CHECK(support::IsValidationError(status.error()));
    const std::string quoted = "invalid group name '" + std::string(name) + "'";
    FUZZ_CHECK(status.error().text().compare(0, quoted.size(), quoted) == 0);
  }
  return 0;
}
