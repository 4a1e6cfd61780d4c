#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrelon::cli {

// The two kinds of option: on/off (off unless given) and text (empty unless given).
enum class OptionKind { kOnOff, kText };

struct OptionSpec {
  std::string name;
  OptionKind kind;
  std::string help;
};

// A table of declared options. Declaring a name twice is a programming
// fault; the later declaration is ignored.
class FlagSet {
 public:
  void DeclareOnOff(std::string name, std::string help);
  void DeclareText(std::string name, std::string help);

  // The declaration of name, or nullptr when it is not declared.
  const OptionSpec* Find(std::string_view name) const;

  // One entry per option, sorted by name in byte order:
  //   on/off "  -X\t<help>\n", text "  -X string\n    \t<help>\n".
  std::string Listing() const;

 private:
  void Declare(OptionSpec spec);

  std::map<std::string, OptionSpec, std::less<>> options_;
};

// The values after a successful parse: the options that were given, each
// with the last value given. Options left out read as off / empty.
struct ParsedFlags {
  std::map<std::string, bool, std::less<>> on_off;
  std::map<std::string, std::string, std::less<>> text;
  // Index (into the argument list given to ParseFlags) of the first
  // argument that was not taken as an option; the rest is ignored.
  size_t stopped_at = 0;

  // The value of a declared option; an undeclared name gives off / "".
  bool OnOff(std::string_view name) const;
  const std::string& Text(std::string_view name) const;
};

// The undeclared option -help / --help was given: the caller prints
// "Usage of <prog>:\n" and the listing, and ends with status 0.
struct ListingRequest {
  bool operator==(const ListingRequest&) const = default;
};

// An argument was refused; message is the one-line reason, without a line end.
struct Rejection {
  std::string message;
};

using ParseOutcome = std::variant<ParsedFlags, ListingRequest, Rejection>;

// Parses args (the process arguments after the program path) against the
// declared options. Pure: writes nothing and never ends the process.
//   "--" is consumed and ends the options; an argument without a leading
//   dash, or a lone "-", ends them unconsumed. One or two leading dashes
//   name an option; "name=value" gives the value inline. On/off options
//   take only inline values (1 t T TRUE true True 0 f F FALSE false False);
//   text options take the inline value or else the next argument, whatever
//   it is. The first refused argument ends parsing with a Rejection.
ParseOutcome ParseFlags(const FlagSet& flags, const std::vector<std::string>& args);

}  // namespace kestrelon::cli
