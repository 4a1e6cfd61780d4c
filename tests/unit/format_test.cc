/*
 * Checks Format's verbs and width padding, and Quote's escaping.
 */
#include "src/support/format.h"

#include <gtest/gtest.h>

namespace kestrelon::support {
namespace {

TEST(FormatTest, VerbsAndPadding) {
  std::vector<std::string> list = {"001", "002"};
  std::vector<std::string> empty;
  EXPECT_EQ(Format("%s-%d", "a", 7), "a-7");
  // Zero padding to width 3 counts the minus sign, so -1 becomes -01. Longer values are not cut.
  EXPECT_EQ(Format("%03d|%03d|%03d|%03d", 1, 12, 1234, -1), "001|012|1234|-01");
  EXPECT_EQ(Format("%03s|%03s", "7", "1234"), "007|1234");
  // %v prints a list as bracketed, space-separated items, so an empty list prints as [].
  EXPECT_EQ(Format("[%v] [%v]", list, empty), "[[001 002]] [[]]");
  EXPECT_EQ(Format("%v", Error("boom")), "boom");
  EXPECT_EQ(Format("%x", std::string("\x01\xab", 2)), "01ab");
  EXPECT_EQ(Format("100%%"), "100%");
  // A verb without an argument is marked in the output instead of failing.
  EXPECT_EQ(Format("%s and %s", "one"), "one and %!s(MISSING)");
}

TEST(FormatTest, ValuesAreNotReinterpreted) {
  // A value holding a verb is inserted as it stands.
  EXPECT_EQ(Format("name='%s'", "%d%s"), "name='%d%s'");
}

TEST(FormatTest, QuoteEscapes) {
  EXPECT_EQ(Quote("maybe"), "\"maybe\"");
  EXPECT_EQ(Quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

}  // namespace
}  // namespace kestrelon::support
