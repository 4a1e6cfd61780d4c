#pragma once

#include <string>
#include <string_view>

namespace kestrelon::cli {

// The help block with the program path filled in.
std::string HelpBlock(std::string_view program);

// Writes the help block to standard error and ends the process with status 1.
[[noreturn]] void usage(std::string_view program);

}  // namespace kestrelon::cli
