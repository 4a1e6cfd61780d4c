/*
 * Runs RequestHandler against a fresh in-memory SQLite database and compares whole reply strings.
 * A request is "global sql " followed by one SQL statement. A reply is "ok", "ok" followed by a
 * JSON array of row objects, or "err <code> - <message>". The builders in agent::statements supply
 * the statements the tool sends. The later tests cover value encoding, refused requests, the reply
 * size bound and the framed form of a reply. SetUp rebuilds and reseeds the database for every
 * test, so changes made in one test never reach another.
 */
#include "daemon/request_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "daemon/sqlite_store.h"
#include "src/agent/frame.h"
#include "src/agent/statements.h"

// The daemon's answer to one request, on an in-memory database holding a
// small fleet: the statements the tool sends, the value encoding, and the
// requests it refuses.

namespace kestrelon::dbd {
namespace {

namespace st = agent::statements;

// Group db has no members, and agent 2 has neither a group column nor a belongs row. Later
// expectations depend on these rows, such as the per-group counts of 1, 2 and 0 and the single row
// matched by the IS NULL filter.
constexpr const char* kFleet = R"sql(
INSERT INTO `group` (id, name) VALUES (1, 'default'), (2, 'web'), (3, 'db');
INSERT INTO agent (id, name, register_ip, internal_key, node_name, date_add, `group`, sync_status,
                   connection_status, disconnection_time) VALUES
  (0,  'server', '127.0.0.1', '',    'node01', 100, 'default', 'synced',     'active',       0),
  (1,  'web-01', '10.0.0.1',  'k1',  'node01', 200, 'web',     'synced',     'active',       0),
  (2,  'lonely', '10.0.0.2',  'k2',  'node01', 300, NULL,      'not synced', 'pending',      0),
  (12, 'web-12', '10.0.0.12', 'k12', 'node01', 400, 'web',     'synced',     'disconnected', 1500);
INSERT INTO belongs (id_agent, id_group) VALUES (0, 1), (1, 2), (12, 2);
)sql";

// The row for agent 12 as the handler prints it. The closing brace is left off so that a caller
// can append group_names or close the object.
constexpr const char* kAgent12 =
    R"({"id":12,"name":"web-12","register_ip":"10.0.0.12","internal_key":"k12","node_name":"node01",)"
    R"("date_add":400,"group":"web","sync_status":"synced","connection_status":"disconnected",)"
    R"("disconnection_time":1500)";

struct Case {
  std::string request;
  std::string reply;
};

class RequestHandlerTest : public ::testing::Test {
 protected:
  // The ASSERTs stop a test before it runs if the database cannot be opened, given its schema or
  // seeded. db_ is an optional so that it can be filled from Open's result here.
  void SetUp() override {
    auto opened = SqliteConnection::Open(":memory:");
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    db_.emplace(std::move(opened).value());
    Status schema = PrepareSchema(*db_);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    Status seeded = RunScript(*db_, kFleet);
    ASSERT_TRUE(seeded.ok()) << seeded.error().text();
  }

  using Status = support::Status;

  // Builds a new handler for each call, all on the same connection.
  std::string Answer(const std::string& request) { return RequestHandler(db_->handle()).Answer(request); }

  // One handler answers all the cases in order, so each case sees every change made by the cases
  // before it.
  void ExpectReplies(const std::vector<Case>& cases) {
    RequestHandler handler(db_->handle());
    for (const Case& c : cases) EXPECT_EQ(handler.Answer(c.request), c.reply) << "request: " << c.request;
  }

  std::optional<SqliteConnection> db_;
};

// The counts come from belongs: db 0, default 1 and web 2, listed by name. The name carrying
// quotes and OR matches no row, so the builder keeps it as one literal name. The ids 001 and 012
// find agents 1 and 12 because of the comparison by value noted below.
TEST_F(RequestHandlerTest, AnswersTheToolsQueries) {
  ExpectReplies({
      {st::ListGroupsWithCounts(),
       R"(ok [{"name":"db","agent_count":0},{"name":"default","agent_count":1},{"name":"web","agent_count":2}])"},
      {st::GroupIdByName("web"), R"(ok [{"id":2}])"},
      {st::FirstGroupIdByName("web"), R"(ok [{"id":2}])"},
      {st::GroupIdByName("nope"), "ok []"},
      {st::GroupIdByName("web' OR '1'='1"), "ok []"},
      // Quoted ids compare with the INTEGER id by value.
      {st::AgentGroupColumn("001"), R"(ok [{"group":"web"}])"},
      {st::AgentGroupColumn("000"), R"(ok [{"group":"default"}])"},
      {st::AgentGroupColumn("99"), "ok []"},
      {st::AgentIdById("012"), R"(ok [{"id":12}])"},
      {st::AgentWithGroupNames("012"), std::string("ok [") + kAgent12 + R"(,"group_names":"web"}])"},
      {st::AgentsMatching({"a.id != '000'", "b.id_group IS NULL"}),
       R"(ok [{"id":2,"name":"lonely","register_ip":"10.0.0.2","internal_key":"k2","node_name":"node01",)"
       R"("date_add":300,"group":null,"sync_status":"not synced","connection_status":"pending",)"
       R"("disconnection_time":0,"group_names":null}])"},
      {st::AgentsInGroup("db"), "ok []"},
      {st::RemainingGroupNames("001"), R"(ok [{"name":"web"}])"},
  });
  // The order of rows in the middle of this reply is not fixed by the test, so only the first
  // agent's start and the complete last row are checked.
  std::string members = Answer(st::AgentsInGroup("web"));
  EXPECT_TRUE(members.starts_with(R"(ok [{"id":1,"name":"web-01",)")) << members;
  EXPECT_TRUE(members.ends_with(std::string(",") + kAgent12 + "}]")) << members;
}

// group_concat does not promise an order, so both joinings are accepted.
TEST_F(RequestHandlerTest, GroupConcatJoinsEveryGroupWithCommas) {
  ASSERT_EQ(Answer("global sql INSERT INTO belongs (id_agent, id_group) VALUES (1, 3)"), "ok");
  std::string reply = Answer(st::AgentWithGroupNames("1"));
  EXPECT_TRUE(reply.ends_with(R"("group_names":"web,db"}])") || reply.ends_with(R"("group_names":"db,web"}])"))
      << reply;
}

// The tool's change statements in the order it sends them; each one takes
// effect before its reply, so the next one sees it.
TEST_F(RequestHandlerTest, AppliesTheToolsChangesInOrder) {
  // Group names are unique, yet NEW is accepted after new because the comparison is
  // case-sensitive. The typeof query shows that InsertMembership stores the quoted id 001 as
  // integer 1. The last insert fails because agent 99 does not exist and foreign keys are
  // enforced.
  ExpectReplies({
      {st::InsertGroup("new"), "ok"},
      {st::InsertGroup("new"), "err 2067 - UNIQUE constraint failed: group.name"},
      {st::InsertGroup("NEW"), "ok"},
      {st::DeleteAgentMemberships("001"), "ok"},
      {st::InsertMembership("001", 3), "ok"},
      {"global sql SELECT id_agent, id_group, typeof(id_agent) AS t FROM belongs WHERE id_group = 3",
       R"(ok [{"id_agent":1,"id_group":3,"t":"integer"}])"},
      {st::SetAgentGroup("db", "001"), "ok"},
      {st::AgentGroupColumn("1"), R"(ok [{"group":"db"}])"},
      {st::DeleteMembership("001", 3), "ok"},
      {st::RemainingGroupNames("001"), "ok []"},
      {st::SetAgentGroupDefault("001"), "ok"},
      {st::AgentGroupColumn("1"), R"(ok [{"group":"default"}])"},
      {st::InsertMembership("99", 3), "err 787 - FOREIGN KEY constraint failed"},
  });
}

// Deleting the web group and then agent 0 also removes their belongs rows. default's count drops
// to 0, and web is no longer listed.
TEST_F(RequestHandlerTest, DeletingAGroupOrAnAgentLeavesNoMembership) {
  ExpectReplies({
      {st::DeleteGroup("web"), "ok"},
      {"global sql SELECT id_agent, id_group FROM belongs", R"(ok [{"id_agent":0,"id_group":1}])"},
      {"global sql DELETE FROM agent WHERE id = 0", "ok"},
      {"global sql SELECT id_agent, id_group FROM belongs", "ok []"},
      {st::ListGroupsWithCounts(), R"(ok [{"name":"db","agent_count":0},{"name":"default","agent_count":0}])"},
  });
}

// Each expression becomes the single column v, so the reply isolates how that value is encoded.
// Integers cover the full int64 range; the minimum is written as a subtraction because the literal
// 9223372036854775808 does not fit an integer. Reals always carry a point or an exponent, as in
// 2.0, and an overflowing real prints null. Text is escaped, with each invalid UTF-8 byte replaced
// on its own, and a blob literal prints as a JSON string.
TEST_F(RequestHandlerTest, EncodesEveryValueKindAsJson) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"0", "0"},
      {"-42", "-42"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775807 - 1", "-9223372036854775808"},
      {"0.5", "0.5"},
      {"2.0", "2.0"},
      {"-1.25", "-1.25"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {"1e999", "null"},
      {"NULL", "null"},
      {"'plain'", R"("plain")"},
      {"''", R"("")"},
      {R"('a"b\c')", R"("a\"b\\c")"},
      {"char(10, 9, 13, 8, 12)", R"("\n\t\r\b\f")"},
      {"char(1) || char(31) || char(127)", "\"\\u0001\\u001f\x7f\""},
      {"CAST(x'610062' AS TEXT)", R"("a\u0000b")"},
      {"'é €'", "\"é €\""},
      {"char(128512, 8232)", "\"\xf0\x9f\x98\x80\xe2\x80\xa8\""},
      {"CAST(x'f0908080' AS TEXT)", "\"\xf0\x90\x80\x80\""},
      // Invalid UTF-8: every byte that belongs to no valid sequence is \ufffd.
      {"CAST(x'ff' AS TEXT)", R"("\ufffd")"},
      {"CAST(x'41e2827a' AS TEXT)", R"("A\ufffd\ufffdz")"},
      {"CAST(x'c0af' AS TEXT)", R"("\ufffd\ufffd")"},
      {"CAST(x'eda080' AS TEXT)", R"("\ufffd\ufffd\ufffd")"},
      {"CAST(x'f4908080' AS TEXT)", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"CAST(x'80e282ac' AS TEXT)", "\"\\ufffd\xe2\x82\xac\""},
      {"x'4142'", R"("AB")"},
  };
  RequestHandler handler(db_->handle());
  for (const auto& [expression, json] : values) {
    EXPECT_EQ(handler.Answer("global sql SELECT " + expression + " AS v"), R"(ok [{"v":)" + json + "}]")
        << expression;
  }
}

// A key is the alias when one is given, and otherwise the expression text or the column name. Keys
// are escaped like any JSON string. An aggregate over no rows still returns one row.
TEST_F(RequestHandlerTest, KeysAreColumnNamesOrAliases) {
  ExpectReplies({
      {R"(global sql SELECT 1 AS "a""b", 2 AS "é", 1+1, name FROM `group` WHERE id = 1)",
       R"(ok [{"a\"b":1,"é":2,"1+1":2,"name":"default"}])"},
      {"global sql SELECT count(*) AS n FROM agent WHERE 0", R"(ok [{"n":0}])"},
  });
}

// Anything other than comments, whitespace or semicolons after the first statement refuses the
// request, including text after an embedded NUL. The prefix must be exactly "global sql " in lower
// case with single spaces. After the prefix, only blanks and comments count as an empty statement.
// Prepare errors from SQLite pass through with their own message.
TEST_F(RequestHandlerTest, RefusesAnythingButOneStatement) {
  const std::string unknown = R"(err 1 - unknown request: only "global sql <statement>" is served)";
  const std::string several = "err 1 - more than one statement in one request";
  ExpectReplies({
      {"global sql SELECT 1; SELECT 2", several},
      {"global sql SELECT 1; SELEC", several},
      {std::string("global sql SELECT 1\0 SELECT 2", 29), several},
      {"global sql SELECT 1 AS v;", R"(ok [{"v":1}])"},
      {"global sql SELECT 1 AS v; -- a note\n ;", R"(ok [{"v":1}])"},
      {"global sql ", "err 1 - empty statement"},
      {"global sql  -- nothing\n", "err 1 - empty statement"},
      {"global sqlSELECT 1", unknown},
      {"Global sql SELECT 1", unknown},
      {"", unknown},
      {"global sql SELEC 1", R"(err 1 - near "SELEC": syntax error)"},
      {"global sql SELECT * FROM nope", "err 1 - no such table: nope"},
  });
}

// The check happens before anything runs: had a DELETE executed, the count would no longer be 4.
TEST_F(RequestHandlerTest, RefusedRequestRunsNothing) {
  for (const std::string& request : {std::string("global sql DELETE FROM agent; SELECT 1"),
                                     std::string("global sql DELETE FROM agent\0; SELECT 1", 39),
                                     std::string("global  sql DELETE FROM agent")}) {
    EXPECT_TRUE(Answer(request).starts_with("err 1 - ")) << request;
  }
  EXPECT_EQ(Answer("global sql SELECT count(*) AS n FROM agent"), R"(ok [{"n":4}])");
}

// Rows already produced for ids 0, 1 and 2 are discarded when the step for id 12 overflows in abs.
// The reply then holds only the error.
TEST_F(RequestHandlerTest, StepFailureAfterSomeRowsGivesOnlyTheError) {
  EXPECT_EQ(Answer("global sql SELECT CASE WHEN id = 12 THEN abs(-9223372036854775807 - 1) ELSE id END AS v "
                   "FROM agent ORDER BY id"),
            "err 1 - integer overflow");
}

// The connection enforces foreign keys, waits 5000 ms on a lock, and allows no attached databases.
// Both ATTACH and VACUUM INTO therefore fail before creating a file, and the access checks confirm
// that neither path exists afterwards.
TEST_F(RequestHandlerTest, ConnectionEnforcesForeignKeysWaitsForLocksAndTouchesNoOtherFile) {
  ExpectReplies({
      {"global sql PRAGMA foreign_keys", R"(ok [{"foreign_keys":1}])"},
      {"global sql PRAGMA busy_timeout", R"(ok [{"timeout":5000}])"},
      {"global sql CREATE TABLE t (x)", "ok"},
      {"global sql ATTACH DATABASE '/tmp/kestrelon-dbd-attach.db' AS other",
       "err 1 - too many attached databases - max 0"},
      {"global sql VACUUM INTO '/tmp/kestrelon-dbd-vacuum.db'", "err 1 - too many attached databases - max 0"},
  });
  EXPECT_NE(::access("/tmp/kestrelon-dbd-attach.db", F_OK), 0);
  EXPECT_NE(::access("/tmp/kestrelon-dbd-vacuum.db", F_OK), 0);
}

// The bound applies to the reply body: ok [{"v":1}] is 12 bytes, so a bound of 12 lets it through
// and 11 refuses it. The recursive query never ends on its own; it stops with the error once its
// reply passes 100 bytes.
TEST_F(RequestHandlerTest, ReplyBeyondTheBoundIsAnErrorWithoutRows) {
  const std::string query = "global sql SELECT 1 AS v";  // body: ok [{"v":1}], 12 bytes
  EXPECT_EQ(RequestHandler(db_->handle(), 12).Answer(query), R"(ok [{"v":1}])");
  EXPECT_EQ(RequestHandler(db_->handle(), 11).Answer(query), "err 18 - reply larger than 11 bytes");
  EXPECT_EQ(RequestHandler(db_->handle(), 100).Answer("global sql WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                                      "SELECT i + 1 FROM n) SELECT i FROM n"),
            "err 18 - reply larger than 100 bytes");
}

// AnswerFrame writes a header of kFrameHeaderSize bytes holding the body length, followed by the
// body. The same string is reused for each call and ends up equal to EncodeFrame of the new reply,
// so a longer earlier frame leaves no bytes behind.
TEST_F(RequestHandlerTest, FrameCarriesTheBodyLengthAndReusesTheBuffer) {
  RequestHandler handler(db_->handle());
  std::string frame;
  handler.AnswerFrame(st::ListGroupsWithCounts(), frame);
  ASSERT_GT(frame.size(), agent::kFrameHeaderSize);
  EXPECT_EQ(agent::DecodeFrameHeader(frame.data()), frame.size() - agent::kFrameHeaderSize);
  handler.AnswerFrame("global sql SELECT 2 AS v", frame);
  EXPECT_EQ(frame, agent::EncodeFrame(R"(ok [{"v":2}])"));
  handler.AnswerFrame("global sql DELETE FROM belongs WHERE 0", frame);
  EXPECT_EQ(frame, agent::EncodeFrame("ok"));
}

}  // namespace
}  // namespace kestrelon::dbd
