/*
 * Serialises result records to JSON through JsonWriter. Each record type has a Write overload,
 * WriteItems and WriteEnvelopeMembers build arrays and the shared envelope members on top of
 * those, and each public ToJson starts a writer, reserves once from an estimate, writes, and takes
 * the text. An absent optional is written as null and a present one as an array or object, so the
 * records' absent-versus-empty distinction survives. Keys appear in the order of the Key calls.
 */
#include "src/agent/records_json.h"

#include "src/support/json_writer.h"

namespace kestrelon::agent {
namespace {

using support::JsonWriter;

// Room for the keys, quotes, indentation and numbers around one item; the
// texts come on top. Only a hint for the writer's single reservation.
constexpr size_t kItemOverhead = 160;
// Covers the envelope's braces, its fixed keys and the total.
constexpr size_t kEnvelopeOverhead = 160;

// Each text adds 16 for its quotes, comma and indentation; two names of 5 characters give 42. An
// absent list adds nothing.
size_t TextsSize(const std::optional<std::vector<std::string>>& list) {
  size_t size = 0;
  if (list) {
    for (const std::string& text : *list) size += text.size() + 16;
  }
  return size;
}

// A group named "web" with absent AffectedAgents estimates 160 + 3 = 163.
size_t EstimatedSize(const AgentGroup& group) {
  return kItemOverhead + group.Name.size() + TextsSize(group.AffectedAgents);
}
size_t EstimatedSize(const Agent& agent) {
  return kItemOverhead + agent.ID.size() + agent.Name.size() + TextsSize(agent.Group);
}
size_t EstimatedSize(const GroupFile& file) { return kItemOverhead + file.Filename.size() + file.Hash.size(); }

template <typename Item>
size_t EstimatedSize(const std::vector<Item>& items) {
  // An empty vector still counts the envelope overhead, giving 160.
  size_t size = kEnvelopeOverhead;
  for (const Item& item : items) size += EstimatedSize(item);
  return size;
}

template <typename Item>
size_t EstimatedSize(const std::optional<std::vector<Item>>& items) {
  // An absent list is written as null inside the same envelope, so it costs the overhead alone.
  return items ? EstimatedSize(*items) : kEnvelopeOverhead;
}

// An absent map adds 0, because the key and its null are already inside the envelope overhead.
size_t EstimatedSize(const std::optional<FailedItemsMap>& failed) {
  size_t size = 0;
  if (failed) {
    for (const auto& [key, value] : *failed) size += key.size() + value.size() + 16;
  }
  return size;
}

void WriteTexts(JsonWriter& writer, const std::optional<std::vector<std::string>>& list) {
  if (list) {
    writer.StringList(*list);
  } else {
    writer.Null();
  }
}

void WriteFailedItems(JsonWriter& writer, const std::optional<FailedItemsMap>& failed) {
  // Unlike WriteTexts, this writes its own key, so every envelope has failed_items, written as
  // null or as an object.
  writer.Key("failed_items");
  if (failed) {
    writer.StringMap(*failed);
  } else {
    writer.Null();
  }
}

void Write(JsonWriter& writer, const AgentGroup& group) {
  writer.BeginObject();
  writer.Key("name");
  writer.String(group.Name);
  writer.Key("count");
  writer.Integer(group.Count);
  writer.Key("affected_agents");
  WriteTexts(writer, group.AffectedAgents);
  writer.EndObject();
}

void Write(JsonWriter& writer, const Agent& agent) {
  writer.BeginObject();
  writer.Key("id");
  writer.String(agent.ID);
  writer.Key("name");
  writer.String(agent.Name);
  writer.Key("group");
  WriteTexts(writer, agent.Group);
  writer.Key("synced");
  writer.Boolean(agent.Synced);
  writer.EndObject();
}

void Write(JsonWriter& writer, const GroupFile& file) {
  writer.BeginObject();
  writer.Key("filename");
  writer.String(file.Filename);
  writer.Key("hash");
  writer.String(file.Hash);
  writer.EndObject();
}

template <typename Item>
void WriteItems(JsonWriter& writer, const std::vector<Item>& items) {
  writer.BeginArray();
  for (const Item& item : items) Write(writer, item);
  writer.EndArray();
}

// The optional overload turns an absent list into null; otherwise it defers to the vector
// overload, which groupSummary uses directly.
template <typename Item>
void WriteItems(JsonWriter& writer, const std::optional<std::vector<Item>>& items) {
  if (items) {
    WriteItems(writer, *items);
  } else {
    writer.Null();
  }
}

// The members every envelope shares, in their declaration order.
template <typename Response>
void WriteEnvelopeMembers(JsonWriter& writer, const Response& response) {
  writer.Key("total_affected_items");
  writer.Integer(response.TotalAffectedItems);
  writer.Key("affected_items");
  WriteItems(writer, response.AffectedItems);
  WriteFailedItems(writer, response.FailedItems);
}

template <typename Response>
std::string EnvelopeJson(const Response& response) {
  JsonWriter writer;
  // The items and failed items are estimated separately and summed for a single reservation.
  writer.Reserve(EstimatedSize(response.AffectedItems) + EstimatedSize(response.FailedItems));
  writer.BeginObject();
  WriteEnvelopeMembers(writer, response);
  writer.EndObject();
  return writer.Take();
}

template <typename Item>
std::string ItemJson(const Item& item) {
  JsonWriter writer;
  writer.Reserve(EstimatedSize(item));
  Write(writer, item);
  return writer.Take();
}

}  // namespace

// A single record is written as a bare object, with no envelope around it.
std::string ToJson(const AgentGroup& group) { return ItemJson(group); }
std::string ToJson(const Agent& agent) { return ItemJson(agent); }
std::string ToJson(const GroupFile& file) { return ItemJson(file); }
std::string ToJson(const AgentResponse& response) { return EnvelopeJson(response); }
std::string ToJson(const GroupFileResponse& response) { return EnvelopeJson(response); }

// GroupResponse alone adds a message member after failed_items; an empty Message is written as an
// empty string, never as null.
std::string ToJson(const GroupResponse& response) {
  JsonWriter writer;
  writer.Reserve(EstimatedSize(response.AffectedItems) + EstimatedSize(response.FailedItems) +
                 response.Message.size());
  writer.BeginObject();
  WriteEnvelopeMembers(writer, response);
  writer.Key("message");
  writer.String(response.Message);
  writer.EndObject();
  return writer.Take();
}

std::string ToJson(const groupSummary& summary) {
  JsonWriter writer;
  // Groups is a plain vector here, so "groups" is always an array, even when it is empty.
  writer.Reserve(EstimatedSize(summary.Groups));
  writer.BeginObject();
  writer.Key("groups");
  WriteItems(writer, summary.Groups);
  writer.Key("total_groups");
  writer.Integer(summary.TotalGroups);
  writer.Key("unassigned_agents");
  writer.Integer(summary.UnassignedAgents);
  writer.EndObject();
  return writer.Take();
}

}  // namespace kestrelon::agent
