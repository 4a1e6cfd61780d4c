/*
 * Rewrites short signed-decimal agent IDs as three zero-padded characters; every other ID passes
 * through unchanged.
 */
#include "src/cli/agent_id.h"

#include <cstdint>

#include "src/support/format.h"

namespace kestrelon::cli {

namespace {
bool IsSignedDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

std::string NormalizeAgentId(std::string_view typed) {
  // The length check comes first, so "0001" stays "0001" even though it is numeric.
  if (typed.size() >= 3 || !IsSignedDecimal(typed)) return std::string(typed);
  // At most two characters: a sign and one digit, or two digits.
  bool negative = typed.front() == '-';
  if (typed.front() == '+' || negative) typed.remove_prefix(1);
  int64_t value = 0;
  // There are at most two digits here, so value is at most 99.
  for (char c : typed) value = value * 10 + (c - '0');
  // For "-1", value is 1, and %03d of -1 gives "-01".
  return support::Format("%03d", negative ? -value : value);
}

}  // namespace kestrelon::cli
