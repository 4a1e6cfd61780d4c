/*
 * Checks the path helpers: lexical path cleaning, paths under a home directory taken from the
 * environment, and zero-padded agent file names.
 */
#include "src/agent/installation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kestrelon::agent {
namespace {

TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/opt/x/", "/opt/x"},       {"/opt//x///queue", "/opt/x/queue"}, {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},       {"/../a", "/a"},                     {"a/../../b", "../b"},
      {"", "."},                   {"/", "/"},                          {"./", "."},
  };
  // Cleaning works on the text alone. ".." removes the element before it, is dropped at the root,
  // and is kept when a relative path runs out; an empty path becomes ".".
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

// An unset or empty variable gives the default home. A set value is cleaned first, so /opt/x/
// yields /opt/x/queue/db/wdb.
TEST(HomeDirectoryTest, EnvironmentRule) {
  ::unsetenv("KESTRELON_HOME");
  EXPECT_EQ(SocketPath(), "/var/tarni/queue/db/wdb");
  ::setenv("KESTRELON_HOME", "", 1);
  EXPECT_EQ(SocketPath(), "/var/tarni/queue/db/wdb");
  ::setenv("KESTRELON_HOME", "/opt/x/", 1);
  EXPECT_EQ(SocketPath(), "/opt/x/queue/db/wdb");
  EXPECT_EQ(GroupDirectory("web"), "/opt/x/etc/shared/web");
  EXPECT_EQ(AgentGroupsDirectory(), "/opt/x/queue/agent-groups");
  EXPECT_EQ(TemplatePath(), "/opt/x/etc/shared/agent-template.conf");
  ::unsetenv("KESTRELON_HOME");
}

// Pads with leading zeros to three characters. Longer names stay whole, and an empty name becomes
// 000.
TEST(PaddedAgentFileNameTest, PadsToThree) {
  EXPECT_EQ(PaddedAgentFileName("7"), "007");
  EXPECT_EQ(PaddedAgentFileName("12"), "012");
  EXPECT_EQ(PaddedAgentFileName("007"), "007");
  EXPECT_EQ(PaddedAgentFileName("1234"), "1234");
  EXPECT_EQ(PaddedAgentFileName(""), "000");
}

}  // namespace
}  // namespace kestrelon::agent
