#include "src/agent/records_json.h"

#include <gtest/gtest.h>

namespace kestrelon::agent {
namespace {

// A default GroupResponse prints both optional lists as null but still prints message, as an empty
// string. Emplacing FailedItems turns it into {}. An AgentGroup with nullopt agents prints null,
// while an empty vector prints [].
TEST(RecordsJsonTest, GroupResponseAlwaysPrintsMessage) {
  GroupResponse fresh;
  EXPECT_EQ(ToJson(fresh),
            "{\n"
            "  \"total_affected_items\": 0,\n"
            "  \"affected_items\": null,\n"
            "  \"failed_items\": null,\n"
            "  \"message\": \"\"\n"
            "}");

  GroupResponse listing;
  listing.TotalAffectedItems = 2;
  listing.AffectedItems = {AgentGroup{"default", 3, std::nullopt}, AgentGroup{"a<b>&c", 0, std::vector<std::string>{}}};
  listing.FailedItems.emplace();
  listing.Message = "Group 'web' created.";
  EXPECT_EQ(ToJson(listing),
            "{\n"
            "  \"total_affected_items\": 2,\n"
            "  \"affected_items\": [\n"
            "    {\n"
            "      \"name\": \"default\",\n"
            "      \"count\": 3,\n"
            "      \"affected_agents\": null\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "      \"count\": 0,\n"
            "      \"affected_agents\": []\n"
            "    }\n"
            "  ],\n"
            "  \"failed_items\": {},\n"
            "  \"message\": \"Group 'web' created.\"\n"
            "}");
}

// AgentResponse has no message key at all, so only its two optionals decide between [] or {} and
// null.
TEST(RecordsJsonTest, AgentResponseEmptyAndAbsent) {
  AgentResponse no_rows;
  no_rows.AffectedItems.emplace();
  no_rows.FailedItems.emplace();
  EXPECT_EQ(ToJson(no_rows),
            "{\n"
            "  \"total_affected_items\": 0,\n"
            "  \"affected_items\": [],\n"
            "  \"failed_items\": {}\n"
            "}");

  AgentResponse no_reply;  // built without any reply: everything absent
  EXPECT_EQ(ToJson(no_reply),
            "{\n"
            "  \"total_affected_items\": 0,\n"
            "  \"affected_items\": null,\n"
            "  \"failed_items\": null\n"
            "}");
}

// The failed items print in key order, Agent 100 before Agent 999, even though they are listed the
// other way round. Agent ids are strings, so 007 keeps its leading zeros, and a group list prints
// one name per line.
TEST(RecordsJsonTest, AgentsWithAndWithoutGroupsAndSortedFailures) {
  AgentResponse response;
  response.TotalAffectedItems = 2;
  response.AffectedItems = {Agent{"007", "db", std::nullopt, false},
                            Agent{"1234", "web-1", std::vector<std::string>{"default", "web"}, true}};
  response.FailedItems = FailedItemsMap{{"Agent 999", "Error 1707 - Agent not found"}, {"Agent 100", "x"}};
  EXPECT_EQ(ToJson(response),
            "{\n"
            "  \"total_affected_items\": 2,\n"
            "  \"affected_items\": [\n"
            "    {\n"
            "      \"id\": \"007\",\n"
            "      \"name\": \"db\",\n"
            "      \"group\": null,\n"
            "      \"synced\": false\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"1234\",\n"
            "      \"name\": \"web-1\",\n"
            "      \"group\": [\n"
            "        \"default\",\n"
            "        \"web\"\n"
            "      ],\n"
            "      \"synced\": true\n"
            "    }\n"
            "  ],\n"
            "  \"failed_items\": {\n"
            "    \"Agent 100\": \"x\",\n"
            "    \"Agent 999\": \"Error 1707 - Agent not found\"\n"
            "  }\n"
            "}");
}

TEST(RecordsJsonTest, GroupFileResponseHasNoMessage) {
  GroupFileResponse response;
  response.TotalAffectedItems = 1;
  response.AffectedItems = {GroupFile{"a&b.conf", "d41d8cd98f00b204e9800998ecf8427e"}};
  response.FailedItems.emplace();
  EXPECT_EQ(ToJson(response),
            "{\n"
            "  \"total_affected_items\": 1,\n"
            "  \"affected_items\": [\n"
            "    {\n"
            "      \"filename\": \"a\\u0026b.conf\",\n"
            "      \"hash\": \"d41d8cd98f00b204e9800998ecf8427e\"\n"
            "    }\n"
            "  ],\n"
            "  \"failed_items\": {}\n"
            "}");
}

// An item printed on its own starts at indent zero, so its members get two spaces. A nested list
// adds two more.
TEST(RecordsJsonTest, ItemsOnTheirOwn) {
  EXPECT_EQ(ToJson(Agent{"001", "x", std::nullopt, true}),
            "{\n  \"id\": \"001\",\n  \"name\": \"x\",\n  \"group\": null,\n  \"synced\": true\n}");
  EXPECT_EQ(ToJson(AgentGroup{"web", 5, std::vector<std::string>{"001"}}),
            "{\n  \"name\": \"web\",\n  \"count\": 5,\n  \"affected_agents\": [\n    \"001\"\n  ]\n}");
  EXPECT_EQ(ToJson(GroupFile{"f", "h"}), "{\n  \"filename\": \"f\",\n  \"hash\": \"h\"\n}");
}

// groupSummary differs from the responses: its groups list is a plain vector, so it prints [] when
// empty rather than null. The two counters always follow it. The brace initialiser fills groups,
// total_groups and unassigned_agents in that order, as the 1 and 10 in the output show.
TEST(RecordsJsonTest, GroupSummary) {
  groupSummary none;
  EXPECT_EQ(ToJson(none),
            "{\n"
            "  \"groups\": [],\n"
            "  \"total_groups\": 0,\n"
            "  \"unassigned_agents\": 0\n"
            "}");

  groupSummary one{{AgentGroup{"default", 3, std::nullopt}}, 1, 10};
  EXPECT_EQ(ToJson(one),
            "{\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"name\": \"default\",\n"
            "      \"count\": 3,\n"
            "      \"affected_agents\": null\n"
            "    }\n"
            "  ],\n"
            "  \"total_groups\": 1,\n"
            "  \"unassigned_agents\": 10\n"
            "}");
}

}  // namespace
}  // namespace kestrelon::agent
