#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrelon::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

struct ProcessOptions {
  // Environment changes on top of the test's own environment; an empty
  // optional removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  // Text fed to standard input, which is then closed. Without it standard
  // input is /dev/null.
  std::optional<std::string> stdin_text;
  // Seconds after which the child is killed (SIGKILL) and the test fails.
  int timeout_seconds = 30;
};

// Runs a binary with the arguments (argv[0] is the binary's path as given)
// and collects standard output, standard error and the exit status.
ProcessResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The paths of the binaries under test.
std::string GroupsBinary();
std::string DbdBinary();

}  // namespace kestrelon::testing
