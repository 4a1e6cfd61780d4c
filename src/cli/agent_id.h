#pragma once

#include <string>
#include <string_view>

namespace kestrelon::cli {

// The agent ID that the assignment command works with: an ID of fewer than
// three characters made of an optional sign (+ or -) and digits only is
// written back as its integer, zero-padded to three characters with the sign
// counting towards the width ("1" gives "001", "+5" "005", "-1" "-01",
// "0" "000"). Any other ID ("1234", "abc", "+") is returned as typed.
std::string NormalizeAgentId(std::string_view typed);

}  // namespace kestrelon::cli
