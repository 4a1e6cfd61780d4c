/*
 * Checks the text of the statements sent by the agent and the frame that carries them.
 * EscapeQuotes doubles single quotes and leaves every other character alone, so a quoted value
 * stays a single SQL literal. A frame is a four-byte length header, lowest byte first, followed by
 * the statement.
 */
#include "src/agent/statements.h"

#include <gtest/gtest.h>

#include "src/agent/frame.h"

namespace kestrelon::agent {
namespace {

TEST(EscapeQuotesTest, DoublesSingleQuotesOnly) {
  EXPECT_EQ(EscapeQuotes("a'b"), "a''b");
  EXPECT_EQ(EscapeQuotes("'x'"), "''x''");
  EXPECT_EQ(EscapeQuotes("plain \"text\" \\ ;--"), "plain \"text\" \\ ;--");
  EXPECT_EQ(EscapeQuotes(""), "");
}

// Every quote in the input is doubled, so the whole text stays inside one literal after name=.
TEST(StatementsTest, QuotedValuesStayOneLiteral) {
  EXPECT_EQ(statements::GroupIdByName("x' OR '1'='1"),
            "global sql SELECT id FROM `group` WHERE name='x'' OR ''1''=''1'");
  // The agent ID is written as a quoted string, while the group ID is written as a bare number.
  EXPECT_EQ(statements::InsertMembership("5", 12),
            "global sql INSERT INTO belongs (id_agent, id_group) VALUES ('5', 12)");
  EXPECT_EQ(statements::SetAgentGroup("we'b", "001"), "global sql UPDATE agent SET `group`='we''b' WHERE id='001'");
}

TEST(FrameTest, GroupListingGoesOutWithItsLength) {
  std::string statement = statements::ListGroupsWithCounts();
  // The length is fixed so that the header bytes can be checked exactly below.
  ASSERT_EQ(statement.size(), 130u);
  std::string frame = EncodeFrame(statement);
  ASSERT_EQ(frame.size(), 134u);
  // 130 is 0x82, so the lowest byte comes first and the other three bytes are zero.
  EXPECT_EQ(frame.substr(0, 4), std::string("\x82\x00\x00\x00", 4));
  EXPECT_EQ(frame.substr(4), statement);
}

TEST(FrameTest, HeaderRoundTripsOnBoundaries) {
  // The values sit on both sides of each byte boundary, so a byte dropped or swapped would break
  // the round trip.
  for (uint32_t value : {0u, 1u, 255u, 256u, 65535u, 65536u, 16777215u, 16777216u, 4294967295u}) {
    char header[kFrameHeaderSize];
    EncodeFrameHeader(value, header);
    EXPECT_EQ(DecodeFrameHeader(header), value);
  }
  char header[] = {'\x01', '\x02', '\x03', '\x04'};
  // Reading 01 02 03 04 as 0x04030201 confirms that the first byte is the least significant one.
  EXPECT_EQ(DecodeFrameHeader(header), 0x04030201u);
}

}  // namespace
}  // namespace kestrelon::agent
