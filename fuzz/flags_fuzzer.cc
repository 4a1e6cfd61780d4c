// The option parser with the tool's option table. The input is an argument
// list, the arguments separated by NUL bytes. Parsing must end in values, a
// listing request or a rejection; values hold only declared options of the
// right kind and stop within the list, and a rejection gives one of the
// parser's reasons.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/cli/flag_set.h"
#include "src/cli/tool_options.h"

namespace {

namespace cli = kestrelon::cli;

std::vector<std::string> SplitArguments(std::string_view input) {
  std::vector<std::string> args;
  size_t start = 0;
  for (;;) {
    size_t nul = input.find('\0', start);
    if (nul == std::string_view::npos) {
      args.emplace_back(input.substr(start));
      return args;
    }
    args.emplace_back(input.substr(start, nul - start));
    start = nul + 1;
  }
}

void CheckValues(const cli::FlagSet& flags, const cli::ParsedFlags& parsed, size_t argument_count) {
  FUZZ_CHECK(parsed.stopped_at <= argument_count);
  for (const auto& [name, value] : parsed.on_off) {
    const cli::OptionSpec* spec = flags.Find(name);
    FUZZ_CHECK(spec != nullptr && spec->kind == cli::OptionKind::kOnOff);
    FUZZ_CHECK(parsed.OnOff(name) == value);
  }
  for (const auto& [name, value] : parsed.text) {
    const cli::OptionSpec* spec = flags.Find(name);
    FUZZ_CHECK(spec != nullptr && spec->kind == cli::OptionKind::kText);
    FUZZ_CHECK(parsed.Text(name) == value);
  }
  // Reading every option back must work whatever was parsed.
  cli::ToolOptions options = cli::ToToolOptions(parsed);
  FUZZ_CHECK(options.group == parsed.Text("g"));
  FUZZ_CHECK(options.agent_id == parsed.Text("i"));
}

// The parser's four reasons; anything else is a message it must not make.
bool KnownRejection(std::string_view message) {
  for (std::string_view prefix : {"bad flag syntax: ", "flag provided but not defined: -", "invalid boolean value ",
                                  "flag needs an argument: -"}) {
    if (message.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const cli::FlagSet flags = cli::DeclareToolOptions();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!input.empty()) args = SplitArguments(input);
  cli::ParseOutcome outcome = cli::ParseFlags(flags, args);
  if (const auto* parsed = std::get_if<cli::ParsedFlags>(&outcome)) {
    CheckValues(flags, *parsed, args.size());
  } else if (const auto* rejection = std::get_if<cli::Rejection>(&outcome)) {
    FUZZ_CHECK(!rejection->message.empty());
    FUZZ_CHECK(KnownRejection(rejection->message));
  } else {
    FUZZ_CHECK(std::holds_alternative<cli::ListingRequest>(outcome));
  }
  return 0;
}
