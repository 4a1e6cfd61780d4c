// The row decoder for every row shape. Both overloads (copying and in
// place) agree; the in-place one leaves its text unchanged; a decode that
// succeeds was given valid JSON (checked with a second JSON reader): null,
// or an array of exactly as many objects as rows came back.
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

// How many rows the text holds as JSON, or -1 when it is not null or an
// array of objects.
int64_t RowsAccordingToSimdjson(std::string_view text) {
  static simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(simdjson::padded_string(text)).get(root) != simdjson::SUCCESS) return -1;
  if (root.is_null()) return 0;
  simdjson::dom::array array;
  if (root.get(array) != simdjson::SUCCESS) return -1;
  int64_t count = 0;
  for (simdjson::dom::element row : array) {
    if (!row.is_object()) return -1;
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
  FUZZ_CHECK(json_rows == static_cast<int64_t>(copied.value().size()));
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
