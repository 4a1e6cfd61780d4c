/*
 * Turns the daemon's argv into DbdOptions and provides its help text. The flags set booleans. The
 * three value options are found through ValueSlot, which maps an option name to the field it
 * fills, so parsing is the same for all of them.
 */
#include "daemon/dbd_options.h"

#include <string_view>

#include "src/support/format.h"

namespace kestrelon::dbd {

using support::Error;
using support::Format;
using support::Result;

namespace {

// The field of options that a value option fills, or nullptr.
std::optional<std::string>* ValueSlot(DbdOptions& options, std::string_view name) {
  if (name == "--home") return &options.home;
  if (name == "--db") return &options.db;
  if (name == "--seed") return &options.seed;
  return nullptr;
}

}  // namespace

Result<DbdOptions> ParseDbdOptions(int argc, char** argv) {
  DbdOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Flags do not stop parsing, so an unknown option after --help still fails.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    // The name is the text before the first '=', or else the whole argument. "--db=x.db" gives
    // "--db" with the value "x.db", while "--db" alone takes the next argument.
    std::string_view name = arg.substr(0, arg.find('='));
    std::optional<std::string>* slot = ValueSlot(options, name);
    if (slot == nullptr) {
      // A word without a leading dash is reported as unexpected rather than unknown.
      if (!arg.starts_with("-")) return Error(Format("unexpected argument: %s", arg));
      return Error(Format("unknown option: %s", arg));
    }
    // A later occurrence of an option replaces the earlier value.
    if (name.size() < arg.size()) {
      *slot = std::string(arg.substr(name.size() + 1));
    } else if (i + 1 < argc) {
      *slot = std::string(argv[++i]);
    } else {
      return Error(Format("option %s needs a value", name));
    }
    // Empty values are refused in either form, such as "--home=" or "--home ''".
    if ((*slot)->empty()) return Error(Format("option %s needs a non-empty value", name));
  }
  return options;
}

std::string DbdHelpText() {
  return "Usage: kestrelon-dbd [--home DIR] [--db FILE] [--seed FILE]\n"
         "\n"
         "Serves the installation's agent database to kestrelon-groups: listens on the\n"
         "Unix socket <home>/queue/db/wdb (mode 0660) and answers \"global sql\" requests\n"
         "from a SQLite database, creating its tables when they are missing. Runs in the\n"
         "foreground until SIGTERM or SIGINT; logs to standard error.\n"
         "\n"
         "Options:\n"
         "  --home DIR    installation home (default: $KESTRELON_HOME, else /var/tarni)\n"
         "  --db FILE     SQLite database file (default: <home>/queue/db/global.db)\n"
         "  --seed FILE   run the SQL script FILE on the database in one transaction\n"
         "                before listening\n"
         "  -h, --help    print this help and exit\n"
         "  --version     print the version and exit\n"
         "\n"
         "Exit status:\n"
         "  0  stopped by SIGTERM or SIGINT; --help and --version\n"
         "  1  could not start (database, seed script or socket failed, or another\n"
         "     daemon answers on the socket)\n"
         "  2  the command line was refused\n";
}

}  // namespace kestrelon::dbd
