#include "src/cli/prompt.h"

#include <unistd.h>

#include <cerrno>

#include "src/support/output.h"

namespace kestrelon::cli {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Reads one line of standard input, byte by byte so that nothing past the
// line end is consumed. Stops at a line end, end of input or a read error.
std::string ReadLine() {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}
}  // namespace

std::string FirstWord(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !IsBlank(line[end]) && line[end] != '\r' && line[end] != '\n') ++end;
  return std::string(line.substr(start, end - start));
}

std::string getStdin(std::string_view prompt) {
  support::Stdout().Write(prompt);
  support::Stdout().Flush();
  return FirstWord(ReadLine());
}

bool Confirm(std::string_view prompt, bool quiet) {
  if (quiet) return true;
  if (getStdin(prompt) == "y") return true;
  support::Stdout().Write("Cancelled.\n");
  support::Stdout().Flush();
  return false;
}

}  // namespace kestrelon::cli
