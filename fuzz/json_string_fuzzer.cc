// The JSON writer with any bytes as a string: the document must be valid
// JSON, and every string in it must decode to the input with each byte that
// does not start a well-formed UTF-8 sequence replaced by U+FFFD. The
// characters < > & U+2028 U+2029 and control bytes never appear raw.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/support/json_writer.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool InRange(std::string_view text, size_t i, unsigned char low, unsigned char high) {
  if (i >= text.size()) return false;
  auto c = static_cast<unsigned char>(text[i]);
  return c >= low && c <= high;
}

// Length of the well-formed UTF-8 sequence at i, or 0 when there is none
// (the table of well-formed byte sequences in the Unicode standard).
size_t SequenceLength(std::string_view text, size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  if (lead <= 0x7F) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return InRange(text, i + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return InRange(text, i + 1, low, high) && InRange(text, i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return InRange(text, i + 1, low, high) && InRange(text, i + 2, 0x80, 0xBF) && InRange(text, i + 3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

std::string WithReplacements(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = SequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void CheckNothingRaw(std::string_view json) {
  for (char c : json) {
    auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte >= 0x20 || byte == '\n');  // the writer's own line breaks only
    FUZZ_CHECK(c != '<' && c != '>' && c != '&');
  }
  FUZZ_CHECK(json.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(json.find("\xE2\x80\xA9") == std::string_view::npos);
}

std::string_view StringOf(simdjson::dom::element element) {
  std::string_view text;
  FUZZ_CHECK(element.get_string().get(text) == simdjson::SUCCESS);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static simdjson::dom::parser parser;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string expected = WithReplacements(input);

  std::string quoted;
  kestrelon::support::AppendJsonString(quoted, input);
  CheckNothingRaw(quoted);
  simdjson::dom::element element;
  FUZZ_CHECK(parser.parse(simdjson::padded_string(quoted)).get(element) == simdjson::SUCCESS);
  FUZZ_CHECK(StringOf(element) == expected);

  // The same text as a value, in a list and as a map key and value.
  std::string text(input);
  kestrelon::support::JsonWriter writer;
  writer.BeginArray();
  writer.String(text);
  writer.StringList(std::vector<std::string>{text});
  writer.StringMap(std::map<std::string, std::string>{{text, text}});
  writer.EndArray();
  std::string document = writer.Take();
  CheckNothingRaw(document);
  simdjson::dom::array array;
  FUZZ_CHECK(parser.parse(simdjson::padded_string(document)).get(array) == simdjson::SUCCESS);
  FUZZ_CHECK(array.size() == 3);
  FUZZ_CHECK(StringOf(array.at(0).value()) == expected);
  simdjson::dom::array list;
  FUZZ_CHECK(array.at(1).get(list) == simdjson::SUCCESS);
  FUZZ_CHECK(list.size() == 1 && StringOf(list.at(0).value()) == expected);
  simdjson::dom::object map;
  FUZZ_CHECK(array.at(2).get(map) == simdjson::SUCCESS);
  FUZZ_CHECK(map.size() == 1);
  for (auto [key, value] : map) {
    FUZZ_CHECK(key == expected);
    FUZZ_CHECK(StringOf(value) == expected);
  }
  return 0;
}
