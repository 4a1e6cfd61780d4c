#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrelon::agent {

// Checks on single JSON tokens that the row decoder reads straight from the
// reply text, so that values it skips are held to the same grammar as the
// values it keeps.

// Reads the body of a JSON string that starts just after its opening quote
// and ends at the first quote not escaped by a backslash, which the caller
// guarantees to exist. On success text holds the unescaped content: a view
// of the input when there is no escape, else of scratch. \u escapes become
// UTF-8; a surrogate that is not part of a pair becomes U+FFFD. Returns
// false for an unknown escape, a \u without four hexadecimal digits, or a
// raw control character below 0x20.
bool DecodeStringBody(const char* body, std::string& scratch, std::string_view& text);

enum class NumberForm { kInvalid, kWhole, kFractional };

// The form of a JSON number token (no surrounding white space): kWhole for
// -?(0|[1-9][0-9]*), kFractional when a fraction or exponent follows,
// kInvalid when the token is not a JSON number.
NumberForm ClassifyNumber(std::string_view token);

// Parses a kWhole token; false when it lies outside the signed 64-bit range.
bool ParseInt64(std::string_view token, int64_t& value);

// The token without the JSON white space (blank, tab, line feed, carriage
// return) that follows it.
std::string_view TrimTrailingSpace(std::string_view token);

}  // namespace kestrelon::agent
