/*
 * Checks that DecodeRows turns a JSON reply into a vector of row structs, and that DecodeRowsEach
 * hands the same rows one at a time to a callback. Each row type reads only its own keys. Absent
 * or null keys leave zero values. Unknown keys are skipped, but their values must still be valid
 * JSON. Integer fields take only whole numbers in the 64-bit range, with no fraction or exponent,
 * and text fields take only strings. The std::string_view and std::string overloads refuse the
 * same replies, and the std::string overload leaves the body's text unchanged while keeping
 * kDecodePadding spare bytes after it.
 */
#include "src/agent/rows.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrelon::agent {
namespace {

TEST(DecodeRowsTest, FullAgentRow) {
  // Leading and trailing blanks, an escaped quote inside a value, a negative integer and a nested
  // labels value that no field takes must all pass; the second row holds only id, so its other
  // fields must keep their zero values.
  std::string reply = R"( [
    {"id": 7, "name": "web-1", "register_ip": "any", "internal_key": "k\"ey", "node_name": "node01",
     "date_add": 1700000000, "group": "default,web", "sync_status": "synced",
     "connection_status": "active", "disconnection_time": -5, "version": "v4", "labels": {"a": [1, 2.5e3, true, null]}},
    {"id": 8}
  ] )";
  // The explicit std::string_view picks the read-only overload rather than the in-place
  // std::string one tested further down.
  auto rows = DecodeRows<agentRow>(std::string_view(reply));
  // The error text is streamed only on failure, so a refused reply shows the decoder's own
  // message.
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows.value().size(), 2u);
  const agentRow& first = rows.value()[0];
  EXPECT_EQ(first.ID, 7);
  EXPECT_EQ(first.Name, "web-1");
  EXPECT_EQ(first.RegisterIP, "any");
  EXPECT_EQ(first.InternalKey, "k\"ey");
  EXPECT_EQ(first.NodeName, "node01");
  EXPECT_EQ(first.DateAdd, 1700000000);
  EXPECT_EQ(first.Group, "default,web");
  EXPECT_EQ(first.SyncStatus, "synced");
  EXPECT_EQ(first.ConnectionStatus, "active");
  EXPECT_EQ(first.DisconnectionTime, -5);
  const agentRow& second = rows.value()[1];
  EXPECT_EQ(second.ID, 8);
  EXPECT_EQ(second.Name, "");
  EXPECT_EQ(second.DateAdd, 0);
}

// Each row type is given exactly the keys it declares, to prove that the key names are mapped to
// the right members.
TEST(DecodeRowsTest, EveryShapeReadsItsOwnKeys) {
  auto groups = DecodeRows<groupWithCount>(R"([{"name":"web","agent_count":3}])");
  ASSERT_TRUE(groups.ok()) << groups.error().text();
  EXPECT_EQ(groups.value()[0].Name, "web");
  EXPECT_EQ(groups.value()[0].AgentCount, 3);

  auto group_ids = DecodeRows<groupIDResponse>(R"([{"id":4,"name":"web"}])");
  ASSERT_TRUE(group_ids.ok()) << group_ids.error().text();
  EXPECT_EQ(group_ids.value()[0].ID, 4);

  auto by_condition = DecodeRows<agentGroupsRow>(
      R"([{"id":1,"name":"a","register_ip":"ip","internal_key":"k","node_name":"n","group_names":"x,y",)"
      R"("sync_status":"synced","connection_status":"never_connected","disconnection_time":9}])");
  ASSERT_TRUE(by_condition.ok()) << by_condition.error().text();
  const agentGroupsRow& g = by_condition.value()[0];
  EXPECT_EQ(g.ID, 1);
  // Four text fields are joined into one check: a, ip, k and n give aipkn.
  EXPECT_EQ(g.Name + g.RegisterIP + g.InternalKey + g.NodeName, "aipkn");
  EXPECT_EQ(g.GroupNames, "x,y");
  EXPECT_EQ(g.SyncStatus, "synced");
  EXPECT_EQ(g.ConnectionStatus, "never_connected");
  EXPECT_EQ(g.DisconnectionTime, 9);

  auto by_id = DecodeRows<agentSyncRow>(
      R"([{"id":2,"name":"b","register_ip":"ip","internal_key":"k","node_name":"n","group_names":null,"sync_status":"syncreq"}])");
  ASSERT_TRUE(by_id.ok()) << by_id.error().text();
  const agentSyncRow& s = by_id.value()[0];
  EXPECT_EQ(s.ID, 2);
  EXPECT_EQ(s.Name + s.RegisterIP + s.InternalKey + s.NodeName, "bipkn");
  EXPECT_EQ(s.GroupNames, "");
  EXPECT_EQ(s.SyncStatus, "syncreq");

  auto column = DecodeRows<agentGroupColumnRow>(R"([{"group":"web"}])");
  ASSERT_TRUE(column.ok()) << column.error().text();
  EXPECT_EQ(column.value()[0].Group, "web");

  auto agent_ids = DecodeRows<agentIDRow>(R"([{"id":5},{"id":6}])");
  ASSERT_TRUE(agent_ids.ok()) << agent_ids.error().text();
  EXPECT_EQ(agent_ids.value()[1].ID, 6);

  auto names = DecodeRows<groupNameRow>(R"([{"name":"default"}])");
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(names.value()[0].Name, "default");

  // A shape only takes its own keys: "name" is not a field of agentIDRow.
  auto wrong_shape = DecodeRows<agentIDRow>(R"([{"name":7}])");
  ASSERT_TRUE(wrong_shape.ok()) << wrong_shape.error().text();
  // The foreign key is skipped without error, so ID keeps its zero value.
  EXPECT_EQ(wrong_shape.value()[0].ID, 0);
}

// A top-level null decodes to no rows, like an empty array, and only the integer range, not its
// sign, limits the ids accepted.
TEST(DecodeRowsTest, AcceptedReplies) {
  struct Case {
    const char* reply;
    std::vector<int64_t> ids;
  } cases[] = {
      {"[]", {}},
      {" \n[ ]\t\r\n", {}},
      {"null", {}},
      {"  null \n", {}},
      {R"([{}])", {0}},
      {R"([{"id":null}])", {0}},
      {R"([{"id":-0}])", {0}},
      {R"([{"id":9223372036854775807},{"id":-9223372036854775808}])",
       {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}},
      {R"([{"other":"x","id":3,"more":[{"deep":{"x":null}}]}])", {3}},
      {R"([{"id":1,"id":2}])", {2}},      // the later value wins
      {R"([{"id":1,"id":null}])", {1}},   // null sets nothing
      {R"([{"i\u0064":5}])", {5}},        // keys are compared unescaped
      {R"([{"ID":5}])", {0}},             // and case matters
  };
  // Each reply goes through both entry points, and the two must produce the same list of ids.
  for (const Case& c : cases) {
    auto rows = DecodeRows<agentIDRow>(std::string_view(c.reply));
    ASSERT_TRUE(rows.ok()) << c.reply << ": " << rows.error().text();
    std::vector<int64_t> ids;
    for (const agentIDRow& row : rows.value()) ids.push_back(row.ID);
    EXPECT_EQ(ids, c.ids) << c.reply;
    // Row by row, the same rows come out, each starting from zero values.
    std::string body = c.reply;
    std::vector<int64_t> streamed;
    support::Status each = DecodeRowsEach<agentIDRow>(body, [&streamed](agentIDRow& row) { streamed.push_back(row.ID); });
    ASSERT_TRUE(each.ok()) << c.reply << ": " << each.error().text();
    EXPECT_EQ(streamed, c.ids) << c.reply;
  }
}

// Every reply here must be refused by both entry points; the entries after the first groups also
// cover values that no field reads, so the whole document is checked, not just the keys that are
// read.
TEST(DecodeRowsTest, RefusedReplies) {
  const char* replies[] = {
      // not an array of objects
      "ok", "", "  ", "{}", R"({"id":1})", "7", R"("[]")", "true", "nul", "[1]", "[null]", R"([{"id":1},[]])",
      // wrong types for declared fields
      R"([{"id":"1"}])", R"([{"id":true}])", R"([{"id":{}}])", R"([{"id":[]}])",
      R"([{"id":1.5}])", R"([{"id":1.0}])", R"([{"id":1e3}])", R"([{"id":-2E-1}])",
      R"([{"id":9223372036854775808}])", R"([{"id":-9223372036854775809}])", R"([{"id":99999999999999999999999}])",
      // broken JSON, also inside values that no field takes
      R"([{"id":01}])", R"([{"x":01}])", R"([{"x":tru}])", R"([{"x":nullx}])", R"([{"x":1.}])", R"([{"x":-}])",
      R"([{"x":[1 2]}])", R"([{"x":[1,]}])", R"([{"x":{"a" 1}}])", R"([{"x":"\q"}])", R"([{"x":"\u12g4"}])",
      "[{\"x\":\"a\tb\"}]", "[{\"x\":\"\xff\"}]", R"([{"id":1,}])", R"([{"id" 1}])", R"([{id:1}])",
      // trailing text or truncated documents
      "[] x", "[][]", "[]]", "[],", "null null", R"([{"id":1}]null)", R"([{"id":1} {"id":2}])",
      R"([{"id":1})", R"([{"id":1},)", R"([{"id":)", "[", R"([{"x":"abc)",
  };
  for (const char* reply : replies) {
    auto rows = DecodeRows<agentIDRow>(std::string_view(reply));
    EXPECT_FALSE(rows.ok()) << "accepted: " << reply;
    std::string body = reply;
    // The callback does nothing, because only the returned status matters here.
    EXPECT_FALSE(DecodeRowsEach<agentIDRow>(body, [](agentIDRow&) {}).ok()) << "accepted row by row: " << reply;
    if (!rows.ok()) {
      // A refusal must always carry a non-empty message.
      EXPECT_FALSE(rows.error().text().empty()) << reply;
    }
  }
}

// Numbers, booleans, arrays and objects are all refused for a text field, rather than converted to
// text.
TEST(DecodeRowsTest, TextFieldsTakeOnlyStrings) {
  const char* replies[] = {R"([{"name":1}])", R"([{"name":false}])", R"([{"name":["a"]}])", R"([{"name":{"a":1}}])"};
  for (const char* reply : replies) EXPECT_FALSE(DecodeRows<groupNameRow>(std::string_view(reply)).ok()) << reply;
}

// The second row fails on date_add, so the whole reply fails, even though the first row is well
// formed.
TEST(DecodeRowsTest, UnusedFieldsStillConstrainTheReply) {
  // No operation reads date_add, but a fraction there fails the whole reply.
  auto rows = DecodeRows<agentRow>(R"([{"id":1,"name":"a"},{"id":2,"date_add":1.5}])");
  ASSERT_FALSE(rows.ok());
  // The message quotes both the field name and the offending literal 1.5.
  EXPECT_NE(rows.error().text().find("\"date_add\""), std::string::npos) << rows.error().text();
  EXPECT_NE(rows.error().text().find("1.5"), std::string::npos) << rows.error().text();
}

TEST(DecodeRowsTest, ErrorsNameTheFieldAndType) {
  auto rows = DecodeRows<groupIDResponse>(R"([{"id":"12"}])");
  ASSERT_FALSE(rows.ok());
  // The row index counts from zero, and the found type is named as well as the expected one.
  EXPECT_EQ(rows.error().text(), "cannot decode field \"id\" of row 0: expected an integer, found string");
  // A decode failure is not reported as a validation error.
  EXPECT_FALSE(rows.error().IsValidation());
}

TEST(DecodeRowsTest, StringEscapes) {
  struct Case {
    const char* reply;
    std::string name;
  } cases[] = {
      {R"([{"name":"a\"b\\c\/d"}])", "a\"b\\c/d"},
      {R"([{"name":"\b\f\n\r\t"}])", "\b\f\n\r\t"},
      {R"([{"name":"\u0041\u00e9\u20AC"}])", "A\xc3\xa9\xe2\x82\xac"},
      {R"([{"name":"\ud83d\ude00"}])", "\xf0\x9f\x98\x80"},
      {R"([{"name":"\ud83dx"}])", "\xef\xbf\xbdx"},  // a lone surrogate becomes U+FFFD
      {R"([{"name":"\ude00"}])", "\xef\xbf\xbd"},
      {R"([{"name":"\u0000"}])", std::string("\0", 1)},
      {"[{\"name\":\"gr\xc3\xbcppe\"}]", "gr\xc3\xbcppe"},
  };
  for (const Case& c : cases) {
    auto rows = DecodeRows<groupNameRow>(std::string_view(c.reply));
    ASSERT_TRUE(rows.ok()) << c.reply << ": " << rows.error().text();
    EXPECT_EQ(rows.value()[0].Name, c.name) << c.reply;
  }
}

// The in-place overload may grow the capacity of the body, but it must not change its text.
TEST(DecodeRowsTest, InPlaceOverloadKeepsTheBody) {
  std::string body = R"([{"name":"web"},{"name":"db"}])";
  const std::string original = body;
  auto rows = DecodeRows<groupNameRow>(body);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_EQ(rows.value()[1].Name, "db");
  EXPECT_EQ(body, original);
  // After the call the body keeps at least kDecodePadding unused bytes beyond its size.
  EXPECT_GE(body.capacity() - body.size(), kDecodePadding);

  // A body that already has the room is read where it is: no reallocation.
  std::string padded;
  // Reserving before assigning gives the body its padding up front, so the decoder has no reason
  // to reallocate.
  padded.reserve(original.size() + kDecodePadding);
  padded = original;
  const char* before = padded.data();
  ASSERT_TRUE(DecodeRows<groupNameRow>(padded).ok());
  // The same buffer address shows that the decoder read the padded string where it was.
  EXPECT_EQ(padded.data(), before);
  EXPECT_EQ(padded, original);
}

// The in-place path must refuse trailing text, truncation and non-JSON exactly as the view path
// does.
TEST(DecodeRowsTest, InPlaceOverloadIsEquallyStrict) {
  std::string trailing = R"([{"name":"web"}] x)";
  EXPECT_FALSE(DecodeRows<groupNameRow>(trailing).ok());
  std::string truncated = R"([{"name":"web"})";
  EXPECT_FALSE(DecodeRows<groupNameRow>(truncated).ok());
  std::string bare_ok = "ok";
  EXPECT_FALSE(DecodeRows<groupNameRow>(bare_ok).ok());
}

// The second row must not inherit name or group from the first, and the third must not inherit id
// from the second.
TEST(DecodeRowsTest, RowByRowStartsEachRowFromZeroValues) {
  std::string body = R"([{"id":1,"name":"a","group":"web"},{"id":2},{"name":"c"}])";
  std::vector<agentRow> seen;
  ASSERT_TRUE(DecodeRowsEach<agentRow>(body, [&seen](agentRow& row) { seen.push_back(row); }).ok());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].ID, 2);
  EXPECT_EQ(seen[1].Name, "");
  EXPECT_EQ(seen[1].Group, "");
  EXPECT_EQ(seen[2].ID, 0);
  EXPECT_EQ(seen[2].Name, "c");
}

// Both depths must be refused with an error rather than overflow the stack; 600 levels are already
// enough to be refused.
TEST(DecodeRowsTest, DeepNestingIsRefusedNotOverflowed) {
  for (size_t depth : {600, 100000}) {
    std::string deep = R"([{"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}]";
    EXPECT_FALSE(DecodeRows<agentIDRow>(deep).ok()) << depth;
  }
}

}  // namespace
}  // namespace kestrelon::agent
