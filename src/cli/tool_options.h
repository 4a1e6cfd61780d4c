#pragma once

#include <string>

#include "src/cli/flag_set.h"

namespace kestrelon::cli {

// The values of the tool's thirteen options after parsing. A text value is
// "missing" when it is empty, whether left out or given as "".
struct ToolOptions {
  bool list = false;         // -l
  bool config_files = false; // -c
  bool add = false;          // -a
  bool force = false;        // -f
  bool show_groups = false;  // -s
  bool show_sync = false;    // -S
  bool remove = false;       // -r
  std::string agent_id;      // -i
  std::string group;         // -g
  bool quiet = false;        // -q
  bool json = false;         // -j
  bool debug = false;        // -d
  bool help = false;         // -h
};

// The option table of kestrelon-groups with its declared help texts.
FlagSet DeclareToolOptions();

// Reads the parsed values of the table above into a ToolOptions.
ToolOptions ToToolOptions(const ParsedFlags& parsed);

}  // namespace kestrelon::cli
