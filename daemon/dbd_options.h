#pragma once

#include <optional>
#include <string>

#include "src/support/result.h"

namespace kestrelon::dbd {

inline constexpr const char* kDbdVersion = "0.1.0";

// Exit statuses of kestrelon-dbd.
inline constexpr int kExitOk = 0;        // stopped on SIGTERM or SIGINT; --help, --version
inline constexpr int kExitFailure = 1;   // could not start, or failed while running
inline constexpr int kExitUsage = 2;     // the command line was refused

struct DbdOptions {
  std::optional<std::string> home;  // --home DIR
  std::optional<std::string> db;    // --db FILE
  std::optional<std::string> seed;  // --seed FILE
  bool help = false;
  bool version = false;
};

// Parses "--home DIR", "--db FILE", "--seed FILE" (also written
// "--home=DIR"), "--help" (or "-h") and "--version". Errors are texts for
// the user without the program's name ("unknown option: --x").
support::Result<DbdOptions> ParseDbdOptions(int argc, char** argv);

// The --help text, ending with a line end.
std::string DbdHelpText();

}  // namespace kestrelon::dbd
