#pragma once

#include <string>
#include <string_view>

namespace kestrelon::cli {

// Writes the prompt (no line end added), flushes it, and reads one word from
// standard input: blanks before it are skipped (not a line end), the word
// runs to the next white space or line end. An empty line, end of input or a
// read error give "" (or what was read of the word until then).
std::string getStdin(std::string_view prompt);

// The confirmation every change command makes before touching anything.
// With quiet, nothing is written or read and the answer is yes. Otherwise
// only the exact answer "y" confirms; any other answer prints "Cancelled."
// on standard output and gives false.
bool Confirm(std::string_view prompt, bool quiet);

// The word rule of getStdin on a line already read (exposed for tests).
std::string FirstWord(std::string_view line);

}  // namespace kestrelon::cli
