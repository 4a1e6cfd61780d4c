/*
 * Checks the support library's JSON output byte for byte: how AppendJsonString quotes and escapes
 * text, how it replaces malformed UTF-8, and the two-space indented layout that JsonWriter
 * produces. Quoted wraps a single AppendJsonString call, so each string case compares one complete
 * quoted value. The writer tests call JsonWriter's Begin/End, Key and scalar methods in the order
 * a document is read. They then compare text() or Take() with the exact expected string.
 */
#include "src/support/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kestrelon::support {
namespace {

// The buffer starts empty, so the result is exactly what one call appends, both quotes included.
std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(JsonStringTest, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text 123", R"("plain text 123")"},
      {"", R"("")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1f\x0b", R"("\u0001\u001f\u000b")"},
      {"\x7f/", "\"\x7f/\""},
      {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"gr\xc3\xbcppe \xe2\x82\xac \xf0\x9f\x98\x80", "\"gr\xc3\xbcppe \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xaa", "\"\xe2\x80\xaa\""},  // a neighbour of U+2028 passes unchanged
      {"\xef\xbf\xbf", "\"\xef\xbf\xbf\""},
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.in;
}

// Each byte that cannot take part in a well-formed sequence is replaced on its own, so a broken
// sequence of n bytes gives n escapes. In the last case the valid two-byte character is kept and
// only the trailing lone lead byte is replaced.
TEST(JsonStringTest, EachInvalidByteBecomesOneReplacement) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},                             // stray continuation byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                       // overlong slash
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},             // overlong three-byte form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},             // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},   // past U+10FFFF
      {"\xf5\x80", R"("\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                       // truncated at the end
      {"\xe2\x82<", R"("\ufffd\ufffd\u003c")"},                // truncated before an escaped byte
      {"\xc3\xa9\xc3", "\"\xc3\xa9\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.in;
}

// Each nesting level adds two spaces. Every member sits on its own line, with ": " between key and
// value. An empty array or object stays as [] or {} on one line instead of opening an indented
// block.
TEST(JsonWriterTest, IndentedDocumentByteForByte) {
  JsonWriter writer;
  writer.BeginObject();
  writer.Key("name");
  writer.String("web");
  writer.Key("nested");
  writer.BeginObject();
  writer.Key("list");
  writer.BeginArray();
  writer.Integer(1);
  writer.BeginObject();
  writer.Key("deep");
  writer.Boolean(true);
  writer.EndObject();
  writer.BeginArray();
  writer.EndArray();
  writer.Null();
  writer.EndArray();
  writer.Key("off");
  writer.Boolean(false);
  writer.EndObject();
  writer.Key("empty_list");
  writer.BeginArray();
  writer.EndArray();
  writer.Key("empty_map");
  writer.BeginObject();
  writer.EndObject();
  writer.Key("absent");
  writer.Null();
  writer.EndObject();
  EXPECT_EQ(writer.text(),
            "{\n"
            "  \"name\": \"web\",\n"
            "  \"nested\": {\n"
            "    \"list\": [\n"
            "      1,\n"
            "      {\n"
            "        \"deep\": true\n"
            "      },\n"
            "      [],\n"
            "      null\n"
            "    ],\n"
            "    \"off\": false\n"
            "  },\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"absent\": null\n"
            "}");
}

// Take hands back the text and empties the writer, so the next top-level value starts a fresh
// document. A bare string is also a valid top level and is escaped like any other.
TEST(JsonWriterTest, TopLevelValuesAndTake) {
  JsonWriter writer;
  writer.BeginObject();
  writer.EndObject();
  EXPECT_EQ(writer.Take(), "{}");
  writer.BeginArray();
  writer.EndArray();
  EXPECT_EQ(writer.Take(), "[]");
  writer.String("<");
  EXPECT_EQ(writer.Take(), R"("\u003c")");
  EXPECT_EQ(writer.text(), "");
}

// The minimum int64 is included because it has no positive counterpart; the expected text is its
// full decimal spelling.
TEST(JsonWriterTest, IntegerExtremes) {
  JsonWriter writer;
  writer.BeginArray();
  writer.Integer(std::numeric_limits<int64_t>::min());
  writer.Integer(-1);
  writer.Integer(0);
  writer.Integer(std::numeric_limits<int64_t>::max());
  writer.EndArray();
  EXPECT_EQ(writer.text(), "[\n  -9223372036854775808,\n  -1,\n  0,\n  9223372036854775807\n]");
}

TEST(JsonWriterTest, MapKeysInByteOrderAndEscaped) {
  // Byte order: capitals before small letters, and a byte of 128 or more
  // (here the start of "é") after every ASCII byte.
  std::map<std::string, std::string> map = {
      {"b", "2"}, {"\xc3\xa9t\xc3\xa9", "4"}, {"a&b", "1"}, {"Z", "0"}, {"z", "3"}};
  JsonWriter writer;
  // StringMap takes a std::map, whose iteration order is byte order, so the keys come out in that
  // order. Keys are escaped exactly as values are.
  writer.StringMap(map);
  EXPECT_EQ(writer.text(),
            "{\n"
            "  \"Z\": \"0\",\n"
            "  \"a\\u0026b\": \"1\",\n"
            "  \"b\": \"2\",\n"
            "  \"z\": \"3\",\n"
            "  \"\xc3\xa9t\xc3\xa9\": \"4\"\n"
            "}");
}

}  // namespace
}  // namespace kestrelon::support
