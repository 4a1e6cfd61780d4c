/*
 * Declares command-line options and parses arguments against them. FlagSet keeps the specs in a
 * map keyed by name, which Find searches and Listing walks in name order. Parser reads the
 * arguments once into a ParsedFlags and stops at the first non-option, after "--", at an
 * undeclared -help or at the first error. The outcome is the parsed flags with stopped_at, a
 * ListingRequest or a Rejection carrying the message.
 */
#include "src/cli/flag_set.h"

#include <optional>

#include "src/support/format.h"

namespace kestrelon::cli {

void FlagSet::DeclareOnOff(std::string name, std::string help) {
  Declare(OptionSpec{std::move(name), OptionKind::kOnOff, std::move(help)});
}

void FlagSet::DeclareText(std::string name, std::string help) {
  Declare(OptionSpec{std::move(name), OptionKind::kText, std::move(help)});
}

void FlagSet::Declare(OptionSpec spec) {
  // The name is copied because spec moves into the map with it. emplace keeps the first spec when
  // a name is declared twice.
  std::string name = spec.name;
  options_.emplace(std::move(name), std::move(spec));
}

const OptionSpec* FlagSet::Find(std::string_view name) const {
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : &it->second;
}

std::string FlagSet::Listing() const {
  std::string listing;
  for (const auto& [name, spec] : options_) {  // std::map keeps byte order
    listing += "  -" + name;
    // A text option gets " string" and its help on an indented second line, as in "  -g string\n
    // \t<help>\n". An on/off option gets its help after a tab on the same line.
    listing += spec.kind == OptionKind::kText ? " string\n    \t" : "\t";
    listing += spec.help;
    listing += "\n";
  }
  return listing;
}

bool ParsedFlags::OnOff(std::string_view name) const {
  auto it = on_off.find(name);
  // An option that was never given reads as false.
  return it != on_off.end() && it->second;
}

const std::string& ParsedFlags::Text(std::string_view name) const {
  // The static empty string lets a missing name return a reference that stays valid.
  static const std::string kEmpty;
  auto it = text.find(name);
  return it == text.end() ? kEmpty : it->second;
}

namespace {

// The boolean spellings an on/off option accepts inline.
std::optional<bool> ParseBoolean(std::string_view value) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}

// Walks the arguments once; each Step handles one option.
class Parser {
 public:
  Parser(const FlagSet& flags, const std::vector<std::string>& args) : flags_(flags), args_(args) {}

  ParseOutcome Run();

 private:
  enum class StepResult { kContinue, kDone };

  // Handles args_[next_]; sets outcome_ on a listing request or a rejection.
  StepResult Step();
  StepResult Reject(std::string message);
  StepResult Assign(const OptionSpec& spec, std::string_view name, std::optional<std::string_view> inline_value);

  const FlagSet& flags_;
  const std::vector<std::string>& args_;
  size_t next_ = 0;
  ParsedFlags parsed_;
  std::optional<ParseOutcome> outcome_;
};

ParseOutcome Parser::Run() {
  while (next_ < args_.size() && Step() == StepResult::kContinue) {
  }
  if (outcome_.has_value()) return std::move(*outcome_);
  // stopped_at is the index of the first argument not consumed. With -a on/off, {"-a", "x"} stops
  // at 1, where "x" is.
  parsed_.stopped_at = next_;
  return std::move(parsed_);
}

Parser::StepResult Parser::Step() {
  std::string_view arg = args_[next_];
  // next_ is not advanced, so stopped_at points at this word.
  if (arg.size() < 2 || arg[0] != '-') return StepResult::kDone;  // a word, "" or a lone "-"
  if (arg == "--") {
    // "--" is consumed, so stopped_at points past it.
    ++next_;
    return StepResult::kDone;
  }
  ++next_;
  // One dash and two dashes are read alike: "-g=x" and "--g=x" give the same result.
  std::string_view rest = arg.substr(arg[1] == '-' ? 2 : 1);
  // Forms such as "---x", "-=x" and "--" followed by "=" are rejected here.
  if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
    return Reject(support::Format("bad flag syntax: %s", arg));
  }
  std::string_view name = rest;
  std::optional<std::string_view> inline_value;
  if (size_t equals = rest.find('='); equals != std::string_view::npos) {
    name = rest.substr(0, equals);
    inline_value = rest.substr(equals + 1);
  }
  const OptionSpec* spec = flags_.Find(name);
  if (spec == nullptr) {
    // "help" asks for the listing only when no option of that name is declared; a declared help
    // option is parsed like any other.
    if (name == "help") {
      outcome_ = ListingRequest{};
      return StepResult::kDone;
    }
    return Reject(support::Format("flag provided but not defined: -%s", name));
  }
  return Assign(*spec, name, inline_value);
}

Parser::StepResult Parser::Assign(const OptionSpec& spec, std::string_view name,
                                  std::optional<std::string_view> inline_value) {
  if (spec.kind == OptionKind::kOnOff) {
    if (!inline_value.has_value()) {
      // An on/off option never takes the next argument, so in "-v false" the word "false" ends
      // parsing as a non-option.
      parsed_.on_off[spec.name] = true;
      return StepResult::kContinue;
    }
    std::optional<bool> value = ParseBoolean(*inline_value);
    if (!value.has_value()) {
      return Reject(support::Format("invalid boolean value %q for -%s: %v", *inline_value, name, "parse error"));
    }
    parsed_.on_off[spec.name] = *value;
    return StepResult::kContinue;
  }
  if (inline_value.has_value()) {
    // "-g=" sets an empty text.
    parsed_.text[spec.name] = std::string(*inline_value);
    return StepResult::kContinue;
  }
  if (next_ >= args_.size()) return Reject(support::Format("flag needs an argument: -%s", name));
  // The next argument is taken even if it starts with '-': "-g -a" sets g to "-a".
  parsed_.text[spec.name] = args_[next_++];
  return StepResult::kContinue;
}

Parser::StepResult Parser::Reject(std::string message) {
  outcome_ = Rejection{std::move(message)};
  return StepResult::kDone;
}

}  // namespace

ParseOutcome ParseFlags(const FlagSet& flags, const std::vector<std::string>& args) {
  return Parser(flags, args).Run();
}

}  // namespace kestrelon::cli
