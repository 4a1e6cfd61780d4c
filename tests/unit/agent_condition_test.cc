/*
 * Checks which condition strings become SQL WHERE clauses, how their values are quoted, the
 * statement built from those clauses, and which leading and trailing characters TrimSpace removes.
 */
#include "src/agent/agent_condition.h"

#include <gtest/gtest.h>

#include "src/agent/statements.h"

namespace kestrelon::agent {
namespace {

struct ConditionCase {
  const char* condition;
  std::vector<std::string> clauses;
};

TEST(ConditionClausesTest, BuildsClausesInConditionOrder) {
  // The cases show that parts are split at ';' and empty parts are skipped. Only lowercase id and
  // group keys count, group!=, name and keyless parts are dropped, and the value is split at the
  // first = or !=. Only a lowercase null means IS NULL, and a quote in a value is doubled.
  const ConditionCase cases[] = {
      {"id!=000;group=null", {"a.id != '000'", "b.id_group IS NULL"}},
      {"group=web", {"g.name = 'web'"}},
      {" group = null ", {"b.id_group IS NULL"}},
      {"group=NULL", {"g.name = 'NULL'"}},
      {"id=5;;name=x;group!=web", {"a.id = '5'"}},
      {"", {}},
      {";;", {}},
      {"novalue", {}},
      {"group=a=b", {"g.name = 'a=b'"}},
      {"group=o'brien", {"g.name = 'o''brien'"}},
      {"id='; DROP TABLE agent; --", {"a.id = ''''"}},  // ";" separates conditions
      {"Group=web;ID=1", {}},
      {"\tid\n=\r7 ", {"a.id = '7'"}},
      {"id!=a!=b", {"a.id != 'a!=b'"}},
      {"group=\xC2\xA0web\xE3\x80\x80", {"g.name = 'web'"}},
      {"group=", {"g.name = ''"}},
  };
  // The condition is streamed so that a failing case names itself.
  for (const ConditionCase& c : cases) EXPECT_EQ(ConditionClauses(c.condition), c.clauses) << c.condition;
}

TEST(ConditionClausesTest, UnassignedAgentsStatement) {
  // Clauses are joined with AND after WHERE, and with no clauses the statement has no WHERE at
  // all.
  EXPECT_EQ(statements::AgentsMatching(ConditionClauses("id!=000;group=null")),
            "global sql SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b "
            "ON a.id = b.id_agent LEFT JOIN `group` g ON b.id_group = g.id WHERE a.id != '000' AND "
            "b.id_group IS NULL GROUP BY a.id");
  EXPECT_EQ(statements::AgentsMatching(ConditionClauses("name=x")),
            "global sql SELECT a.*, GROUP_CONCAT(g.name) as group_names FROM agent a LEFT JOIN belongs b "
            "ON a.id = b.id_agent LEFT JOIN `group` g ON b.id_group = g.id GROUP BY a.id");
}

TEST(TrimSpaceTest, TrimsAsciiAndUnicodeSpaceOnly) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(TrimSpace("\xE2\x80\xA8x\xC2\x85"), "x");
  // A multibyte sequence that is not space stays as it is.
  EXPECT_EQ(TrimSpace("\xC3\xA9"), "\xC3\xA9");  // a letter, not space
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace kestrelon::agent
