/*
 * Tests the option parser and its help listing using the tool's own declared options. ParseFlags
 * returns one of three outcomes: parsed values with the index where parsing stopped, a rejection
 * message, or a request for the listing. Tables of argument lists check each outcome. They cover
 * on/off spellings, text values, the end of the options and the exact rejection texts.
 */
#include "src/cli/flag_set.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cli/tool_options.h"

namespace kestrelon::cli {
namespace {

// Expected listing: one line per option, sorted by the bytes of the name, so -S comes before -a. A
// text option adds "string" after its name and puts its description on an indented second line.
constexpr char kToolListing[] =
    "  -S\tShow sync status of agent\n"
    "  -a\tAdd group to agent\n"
    "  -c\tList configuration files in group\n"
    "  -d\tDebug mode\n"
    "  -f\tForce single group\n"
    "  -g string\n"
    "    \tGroup ID\n"
    "  -h\tShow help\n"
    "  -i string\n"
    "    \tAgent ID\n"
    "  -j\tJSON output\n"
    "  -l\tList all groups\n"
    "  -q\tQuiet mode (no confirmation)\n"
    "  -r\tRemove group\n"
    "  -s\tShow group of agent\n";

TEST(FlagSetTest, ToolListingIsSortedByteOrderWithTextEntriesOnTwoLines) {
  EXPECT_EQ(DeclareToolOptions().Listing(), kToolListing);
}

// Uppercase B sorts before lowercase b because its byte value is smaller, whatever the order of
// declaration.
TEST(FlagSetTest, ListingOrderDoesNotDependOnDeclarationOrder) {
  FlagSet flags;
  flags.DeclareText("z", "last");
  flags.DeclareOnOff("b", "middle");
  flags.DeclareOnOff("B", "first");
  EXPECT_EQ(flags.Listing(), "  -B\tfirst\n  -b\tmiddle\n  -z string\n    \tlast\n");
}

// What one argument list is expected to give.
struct ParsedCase {
  std::vector<std::string> args;
  std::set<std::string> on;                   // on/off options that end up on
  std::map<std::string, std::string> text;    // text options with their values
  // Index of the first argument not taken as an option. A consumed "--" counts toward it; a plain
  // word or a lone "-" does not.
  size_t stopped_at;
};

class ParsedFlagsTest : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedFlagsTest, GivesTheValues) {
  const ParsedCase& c = GetParam();
  ParseOutcome outcome = ParseFlags(DeclareToolOptions(), c.args);
  const ParsedFlags* parsed = std::get_if<ParsedFlags>(&outcome);
  ASSERT_NE(parsed, nullptr) << ::testing::PrintToString(c.args);
  // Every on/off option is checked, so any option missing from c.on must read as off.
  for (const char* name : {"l", "c", "a", "f", "s", "S", "r", "q", "j", "d", "h"}) {
    EXPECT_EQ(parsed->OnOff(name), c.on.count(name) == 1) << "-" << name;
  }
  for (const char* name : {"i", "g"}) {
    auto it = c.text.find(name);
    // A text option that was never given reads as empty.
    EXPECT_EQ(parsed->Text(name), it == c.text.end() ? "" : it->second) << "-" << name;
  }
  EXPECT_EQ(parsed->stopped_at, c.stopped_at);
}

// On/off values accept 1, t, T, TRUE, true and True, and their false forms 0, f, F, FALSE, false
// and False. {-l,--,--} stops at 2 because only the first "--" is consumed. "-" and "" stop at 0
// without being taken.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParsedFlagsTest,
    ::testing::Values(
        ParsedCase{{}, {}, {}, 0},
        ParsedCase{{"-l"}, {"l"}, {}, 1},
        ParsedCase{{"--l"}, {"l"}, {}, 1},
        ParsedCase{{"-S", "-s"}, {"S", "s"}, {}, 2},
        // Inline boolean spellings, and the last value wins.
        ParsedCase{{"-l=1", "-c=t", "-a=T", "-f=TRUE", "-s=true", "-S=True"}, {"l", "c", "a", "f", "s", "S"}, {}, 6},
        ParsedCase{{"-l", "-c", "-a", "-f", "-s", "-S", "-l=0", "-c=f", "-a=F", "-f=FALSE", "-s=false", "-S=False"},
                   {},
                   {},
                   12},
        ParsedCase{{"-l=false", "-l"}, {"l"}, {}, 2},
        // An on/off option never takes the next argument.
        ParsedCase{{"-l", "false", "-c"}, {"l"}, {}, 1},
        // Text options: next argument whatever it is, or the inline value.
        ParsedCase{{"-g", "web"}, {}, {{"g", "web"}}, 2},
        ParsedCase{{"--g=web"}, {}, {{"g", "web"}}, 1},
        ParsedCase{{"-g=a=b"}, {}, {{"g", "a=b"}}, 1},
        ParsedCase{{"-g=", "-l"}, {"l"}, {{"g", ""}}, 2},
        ParsedCase{{"-g", ""}, {}, {{"g", ""}}, 2},
        ParsedCase{{"-i", "-l"}, {}, {{"i", "-l"}}, 2},
        ParsedCase{{"-i", "--", "-g", "-x"}, {}, {{"i", "--"}, {"g", "-x"}}, 4},
        ParsedCase{{"-i", "5", "-i", "7", "-s"}, {"s"}, {{"i", "7"}}, 5},
        // The end of the options.
        ParsedCase{{"-l", "extra", "-g", "web"}, {"l"}, {}, 1},
        ParsedCase{{"--", "-x"}, {}, {}, 1},
        ParsedCase{{"-l", "--", "--"}, {"l"}, {}, 2},
        ParsedCase{{"-", "-x"}, {}, {}, 0},
        ParsedCase{{"", "-x"}, {}, {}, 0}));

struct RejectedCase {
  std::vector<std::string> args;
  std::string message;
};

class RejectedFlagsTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedFlagsTest, GivesTheMessage) {
  const RejectedCase& c = GetParam();
  ParseOutcome outcome = ParseFlags(DeclareToolOptions(), c.args);
  const Rejection* rejection = std::get_if<Rejection>(&outcome);
  ASSERT_NE(rejection, nullptr) << ::testing::PrintToString(c.args);
  EXPECT_EQ(rejection->message, c.message);
}

// -li is one unknown name, not -l followed by -i. -l= is refused while -g= gives empty text,
// because an on/off value must match one of the spellings. The bad value is quoted with escapes,
// so a tab shows as \t. Three leading dashes or an empty name count as bad syntax.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RejectedFlagsTest,
    ::testing::Values(
        RejectedCase{{"-x"}, "flag provided but not defined: -x"},
        RejectedCase{{"--x=1"}, "flag provided but not defined: -x"},
        RejectedCase{{"-L"}, "flag provided but not defined: -L"},
        RejectedCase{{"-li"}, "flag provided but not defined: -li"},
        RejectedCase{{"-l", "-x", "--help"}, "flag provided but not defined: -x"},
        RejectedCase{{"-l=maybe"}, "invalid boolean value \"maybe\" for -l: parse error"},
        RejectedCase{{"--q=yes"}, "invalid boolean value \"yes\" for -q: parse error"},
        RejectedCase{{"-l="}, "invalid boolean value \"\" for -l: parse error"},
        RejectedCase{{"-j=a\"b\tc"}, "invalid boolean value \"a\\\"b\\tc\" for -j: parse error"},
        RejectedCase{{"-g"}, "flag needs an argument: -g"},
        RejectedCase{{"-l", "--i"}, "flag needs an argument: -i"},
        RejectedCase{{"---l"}, "bad flag syntax: ---l"},
        RejectedCase{{"---"}, "bad flag syntax: ---"},
        RejectedCase{{"-=x"}, "bad flag syntax: -=x"},
        RejectedCase{{"--=x"}, "bad flag syntax: --=x"},
        RejectedCase{{"-="}, "bad flag syntax: -="},
        // Parsing stops at the first refused argument.
        RejectedCase{{"-l=maybe", "-x"}, "invalid boolean value \"maybe\" for -l: parse error"}));

// Any help spelling, with or without a value, gives a listing request even ahead of an unknown -x,
// because the parser stops at help.
TEST(FlagSetTest, HelpNameAsksForTheListing) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-help"}, {"--help"}, {"-help=0"}, {"-l", "--help", "-x"}, {"-i", "1", "-help"}}) {
    ParseOutcome outcome = ParseFlags(DeclareToolOptions(), args);
    EXPECT_TRUE(std::holds_alternative<ListingRequest>(outcome)) << ::testing::PrintToString(args);
  }
  // Behind the end of the options, or as a text value, it is not an option.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--", "-help"}, {"-g", "-help"}, {"word", "--help"}}) {
    ParseOutcome outcome = ParseFlags(DeclareToolOptions(), args);
    EXPECT_TRUE(std::holds_alternative<ParsedFlags>(outcome)) << ::testing::PrintToString(args);
  }
}

// Once help is declared, it parses as a plain on/off option and no listing is requested.
TEST(FlagSetTest, DeclaredHelpOptionIsAnOrdinaryOption) {
  FlagSet flags;
  flags.DeclareOnOff("help", "Help");
  ParseOutcome outcome = ParseFlags(flags, {"--help"});
  const ParsedFlags* parsed = std::get_if<ParsedFlags>(&outcome);
  ASSERT_NE(parsed, nullptr);
  EXPECT_TRUE(parsed->OnOff("help"));
}

}  // namespace
}  // namespace kestrelon::cli
