// The row decoder for every row shape. Both overloads (copying and in
// place) agree; the in-place one leaves its text unchanged; a decode that
// succeeds was given valid JSON (checked with a second JSON reader): null,
// or an array of exactly as many objects as rows came back.
// The row values themselves are checked by the unit tests.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/agent/rows.h"

namespace {

namespace agent = kestrelon::agent;

constexpr int64_t kNotRows = -1;
constexpr int64_t kUnknown = -2;

// True when the text holds an escape of a UTF-16 surrogate (\uD800 to
// \uDFFF), which may stand alone in the JSON grammar.
bool HoldsSurrogateEscape(std::string_view text) {
  for (size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
    if (at + 3 >= text.size() || (text[at + 2] != 'd' && text[at + 2] != 'D')) continue;
    char next = text[at + 3];
    if ((next >= '8' && next <= '9') || (next >= 'a' && next <= 'f') || (next >= 'A' && next <= 'F')) return true;
  }
  return false;
}

// How many rows the text holds as JSON, kNotRows when it is not null or an
// array of objects, kUnknown when the second reader cannot tell: it refuses
// numbers outside the 64-bit and double ranges and lone surrogate escapes,
// which the JSON grammar allows.
int64_t RowsAccordingToSimdjson(std::string_view text) {
  static simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::error_code code = parser.parse(simdjson::padded_string(text)).get(root);
  if (code == simdjson::NUMBER_ERROR) return kUnknown;
  if (code == simdjson::STRING_ERROR && HoldsSurrogateEscape(text)) return kUnknown;
  if (code != simdjson::SUCCESS) return kNotRows;
  if (root.is_null()) return 0;
  simdjson::dom::array array;
  if (root.get(array) != simdjson::SUCCESS) return kNotRows;
  int64_t count = 0;
  for (simdjson::dom::element row : array) {
    if (!row.is_object()) return kNotRows;
    ++count;
  }
  return count;
}

template <typename Row>
void CheckShape(std::string_view text, int64_t json_rows) {
  auto copied = agent::DecodeRows<Row>(text);
  std::string in_place_text(text);
  auto in_place = agent::DecodeRows<Row>(in_place_text);
  FUZZ_CHECK(in_place_text == text);
  FUZZ_CHECK(copied.ok() == in_place.ok());
  if (!copied.ok()) {
    FUZZ_CHECK(copied.error().text() == in_place.error().text());
    FUZZ_CHECK(!copied.error().text().empty());
    return;
  }
  FUZZ_CHECK(copied.value().size() == in_place.value().size());
  if (json_rows != kUnknown) FUZZ_CHECK(json_rows == static_cast<int64_t>(copied.value().size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const int64_t json_rows = RowsAccordingToSimdjson(text);
  CheckShape<agent::groupWithCount>(text, json_rows);
  CheckShape<agent::groupIDResponse>(text, json_rows);
  CheckShape<agent::agentRow>(text, json_rows);
  CheckShape<agent::agentGroupsRow>(text, json_rows);
  CheckShape<agent::agentSyncRow>(text, json_rows);
  CheckShape<agent::agentGroupColumnRow>(text, json_rows);
  CheckShape<agent::agentIDRow>(text, json_rows);
  CheckShape<agent::groupNameRow>(text, json_rows);
  return 0;
}
