/*
 * Checks which group names are accepted and how refusals are reported. Only ASCII letters, digits,
 * hyphens and underscores pass, at any length. Each refusal is a fresh validation-kind error whose
 * text quotes the name as given, while one shared error marks a group that already exists.
 */
#include "src/support/group_name.h"

#include <gtest/gtest.h>

namespace kestrelon::support {
namespace {

TEST(GroupNameTest, AcceptedNames) {
  // A leading hyphen and a name of more than 5000 characters are both accepted, so there is no
  // rule on position or length.
  const std::string accepted[] = {"web-servers", "db_01", "Linux", "0", "001", "-", "_", "-start", "A-Z_a-z_0-9",
                                  std::string(5000, 'a') + "-_9"};
  for (const std::string& name : accepted) {
    EXPECT_TRUE(IsValidGroupName(name)) << name;
    EXPECT_TRUE(ValidateGroupName(name).ok()) << name;
  }
}

TEST(GroupNameTest, RefusedNames) {
  // Each entry has a bad character. UTF-8 letters, control characters and an embedded NUL all
  // fail. The long name fails only at its final dot, so the whole string is checked.
  const std::string refused[] = {"",           "a b",        "a.b",        "a/b",          "../x",
                                 "a'b",        "a\"b",       "a:b",        "gr\xc3\xbcppe", "web\n",
                                 "\nweb",      "web\r",      "web\t",      std::string("a\0b", 3),
                                 "\xef\xbc\x91",  // full-width digit one
                                 "a+b",        "a@b",        "a`b",        "a[b]",         "a^b",
                                 std::string(5000, 'a') + "."};
  for (const std::string& name : refused) {
    EXPECT_FALSE(IsValidGroupName(name)) << name;
    Status status = ValidateGroupName(name);
    ASSERT_FALSE(status.ok()) << name;
    EXPECT_TRUE(IsValidationError(status.error())) << name;
    // The name goes into the text without escaping, so a newline stays raw inside the quotes.
    EXPECT_EQ(status.error().text(), "invalid group name '" + name +
                                         "': only alphanumeric characters, hyphens, and underscores are allowed");
  }
}

TEST(GroupNameTest, MessageQuotesTheNameAsReceived) {
  EXPECT_EQ(ValidateGroupName("").error().text(),
            "invalid group name '': only alphanumeric characters, hyphens, and underscores are allowed");
  EXPECT_EQ(ValidateGroupName("a b").error().text(),
            "invalid group name 'a b': only alphanumeric characters, hyphens, and underscores are allowed");
  EXPECT_EQ(ValidateGroupName("%d%s").error().text(),
            "invalid group name '%d%s': only alphanumeric characters, hyphens, and underscores are allowed");
}

TEST(GroupNameTest, EachRefusalIsANewError) {
  Status first = ValidateGroupName("a b");
  Status second = ValidateGroupName("a b");
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  // Equal text is not enough for SameAs, because each call builds a new error.
  EXPECT_FALSE(first.error().SameAs(second.error()));
}

TEST(GroupNameTest, GroupExistsIsOneSharedValidationError) {
  const Error& exists = ErrGroupExists();
  EXPECT_EQ(exists.text(), "group already exists");
  EXPECT_TRUE(IsValidationError(exists));
  EXPECT_EQ(exists.kind(), ErrorKind::kValidation);
  Error copy = ErrGroupExists();
  EXPECT_TRUE(copy.SameAs(ErrGroupExists()));
  // A new validation error with the same text is not the shared one.
  EXPECT_FALSE(Error::Validation("group already exists").SameAs(ErrGroupExists()));
}

// IsValidationError goes by kind, not by text. Wrapping the shared error gives one that no longer
// counts.
TEST(GroupNameTest, SameTextOfAnotherKindIsNoValidationError) {
  EXPECT_FALSE(IsValidationError(Error("group already exists")));
  EXPECT_FALSE(IsValidationError(Error(
      "invalid group name 'a b': only alphanumeric characters, hyphens, and underscores are allowed")));
  EXPECT_FALSE(IsValidationError(Wrap("API error: ", ErrGroupExists())));
  EXPECT_FALSE(IsValidationError(Error("group already exists", ErrorKind::kNotExist)));
}

}  // namespace
}  // namespace kestrelon::support
