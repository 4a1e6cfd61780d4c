#pragma once

#include <string_view>

#include "src/support/error.h"
#include "src/support/result.h"

namespace kestrelon::support {

// The group-name rule: one or more of A-Z a-z 0-9 _ -, and nothing else
// (no trailing line feed either). Equivalent to the anchored pattern
// "^[a-zA-Z0-9_-]+$" without the newline allowance some matchers make.
inline constexpr std::string_view ValidGroupNamePattern = "^[a-zA-Z0-9_-]+$";
bool IsValidGroupName(std::string_view name);

// No error for a valid name; otherwise a new validation error
// "invalid group name '<name>': only alphanumeric characters, hyphens, and underscores are allowed".
Status ValidateGroupName(std::string_view name);

// The one shared validation error for a name that is already taken.
const Error& ErrGroupExists();

// The kind test callers use; it never looks at the text.
inline bool IsValidationError(const Error& error) { return error.IsValidation(); }

}  // namespace kestrelon::support
