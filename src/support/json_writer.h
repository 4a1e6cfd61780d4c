#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelon::support {

// Writes one indented JSON document into a single string: two blanks of
// indentation per level, one member or element per line, ": " after each
// key, an empty object or array as {} or [] on the line of its key, and no
// line end after the last closing bracket.
//
// Calls must form one well-nested value: Key before every value inside an
// object, no Key inside an array. The writer does not check this.
class JsonWriter {
 public:
  // Reserves room for a document of about this many bytes.
  void Reserve(size_t bytes) { out_.reserve(bytes); }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();

  // The key of the next member of the innermost object.
  void Key(std::string_view key);

  void String(std::string_view text);
  void Integer(int64_t value);
  void Boolean(bool value);
  void Null();

  // An object of texts; std::map already holds its keys in byte order.
  void StringMap(const std::map<std::string, std::string>& map);
  void StringList(const std::vector<std::string>& list);

  // The document written so far; Take leaves the writer empty.
  const std::string& text() const { return out_; }
  std::string Take();

 private:
  void BeforeValue();
  void BreakLine();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  std::vector<bool> has_members_;  // one entry per open object or array
  bool after_key_ = false;
};

// Appends text as a quoted JSON string. Besides the usual escapes
// (\" \\ \b \f \n \r \t, other bytes below 0x20 as \u00XX in lower-case hex)
// it writes < > & as \u003c \u003e \u0026 and U+2028, U+2029 as \u2028,
// \u2029. Each byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points past U+10FFFF included) is
// written as one \ufffd, and reading goes on at the next byte.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace kestrelon::support
