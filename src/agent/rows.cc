/*
 * Decodes the daemon's JSON replies into the row structs declared in rows.h, using the simdjson
 * on-demand reader. Each public entry first makes the text padded, then DecodeDocument applies the
 * outer rules: bare null, array only, nothing trailing. ReadRows collects rows and ReadRowsEach
 * streams them; both hand each element to ReadRow. ReadRow looks every key up in the Shape<Row>
 * table, reads declared keys with ReadField, and only grammar-checks the rest with CheckValue. One
 * scratch string is passed down through a whole decode for string bodies, and the explicit
 * instantiations at the end fix which row types exist.
 */
#include "src/agent/rows.h"

#include <simdjson.h>

#include <array>

#include "src/agent/json_tokens.h"
#include "src/support/format.h"

namespace kestrelon::agent {
namespace {

namespace od = simdjson::ondemand;
using support::Error;
using support::Format;
using support::Status;

// kDecodePadding is what the header promises callers to reserve, so it must be at least what
// simdjson needs to read past the end; otherwise an in-place decode could read beyond the buffer.
static_assert(kDecodePadding >= simdjson::SIMDJSON_PADDING);

// Unknown values nested deeper than this are refused rather than walked.
constexpr int kMaxNesting = 512;

// One declared field of a row shape: its JSON key and the member it fills.
template <typename Row>
struct FieldSpec {
  // The JSON key, compared byte for byte against the decoded key of each member.
  std::string_view key;
  // The Text and Integer helpers set exactly one of these two pointers. ReadField takes the string
  // path whenever text is non-null and otherwise writes through integer.
  std::string Row::*text = nullptr;
  int64_t Row::*integer = nullptr;
};

// Builds a spec that fills a std::string member from a JSON string.
template <typename Row>
constexpr FieldSpec<Row> Text(std::string_view key, std::string Row::*member) {
  return {key, member, nullptr};
}
// Builds a spec that fills an int64_t member from a whole JSON number.
template <typename Row>
constexpr FieldSpec<Row> Integer(std::string_view key, int64_t Row::*member) {
  return {key, nullptr, member};
}

// Only declared. Each decoded Row needs a specialization listing its fields, or FindField has
// nothing to iterate and will not compile.
template <typename Row>
struct Shape;

template <>
struct Shape<groupWithCount> {
  using R = groupWithCount;
  // std::array deduces its size from the list. The order here only decides which spec wins if one
  // key were listed twice.
  static constexpr std::array fields = {Text("name", &R::Name), Integer("agent_count", &R::AgentCount)};
};

template <>
struct Shape<groupIDResponse> {
  static constexpr std::array fields = {Integer("id", &groupIDResponse::ID)};
};

template <>
struct Shape<agentRow> {
  using R = agentRow;
  // Keys are matched by linear search, so their order need not follow the JSON; a key missing from
  // a reply leaves the member's default.
  static constexpr std::array fields = {
      Integer("id", &R::ID),
      Text("name", &R::Name),
      Text("register_ip", &R::RegisterIP),
      Text("internal_key", &R::InternalKey),
      Text("node_name", &R::NodeName),
      Integer("date_add", &R::DateAdd),
      Text("group", &R::Group),
      Text("sync_status", &R::SyncStatus),
      Text("connection_status", &R::ConnectionStatus),
      Integer("disconnection_time", &R::DisconnectionTime),
  };
};

template <>
struct Shape<agentGroupsRow> {
  using R = agentGroupsRow;
  static constexpr std::array fields = {
      Integer("id", &R::ID),
      Text("name", &R::Name),
      Text("register_ip", &R::RegisterIP),
      Text("internal_key", &R::InternalKey),
      Text("node_name", &R::NodeName),
      Text("group_names", &R::GroupNames),
      Text("sync_status", &R::SyncStatus),
      Text("connection_status", &R::ConnectionStatus),
      Integer("disconnection_time", &R::DisconnectionTime),
  };
};

template <>
struct Shape<agentSyncRow> {
  using R = agentSyncRow;
  static constexpr std::array fields = {
      Integer("id", &R::ID),
      Text("name", &R::Name),
      Text("register_ip", &R::RegisterIP),
      Text("internal_key", &R::InternalKey),
      Text("node_name", &R::NodeName),
      Text("group_names", &R::GroupNames),
      Text("sync_status", &R::SyncStatus),
  };
};

template <>
struct Shape<agentGroupColumnRow> {
  static constexpr std::array fields = {Text("group", &agentGroupColumnRow::Group)};
};

template <>
struct Shape<agentIDRow> {
  static constexpr std::array fields = {Integer("id", &agentIDRow::ID)};
};

template <>
struct Shape<groupNameRow> {
  static constexpr std::array fields = {Text("name", &groupNameRow::Name)};
};

// Linear scan of the row's table, where the first match wins. The result points into static
// storage; nullptr marks an unknown key, which ReadRow then only validates.
template <typename Row>
const FieldSpec<Row>* FindField(std::string_view key) {
  for (const FieldSpec<Row>& field : Shape<Row>::fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// Names a JSON type for error messages. The trailing "value" covers an enumerator the switch does
// not list.
const char* TypeName(od::json_type type) {
  switch (type) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "boolean";
    case od::json_type::null: return "null";
  }
  return "value";
}

// Wraps a reader error code as an error prefixed "invalid JSON:", like every grammar failure here.
Error ReaderError(simdjson::error_code code) { return Error(Format("invalid JSON: %s", simdjson::error_message(code))); }

// A token as quoted in an error, cut short so that a huge one stays readable.
std::string Excerpt(std::string_view token) {
  // For example, a 100-character token is shown as its first 40 characters, quoted, followed by
  // "...".
  constexpr size_t kMaxShown = 40;
  if (token.size() <= kMaxShown) return support::Quote(token);
  return support::Quote(token.substr(0, kMaxShown)) + "...";
}

Error SyntaxError(std::string_view what, std::string_view token) {
  return Error(Format("invalid JSON: %s %s", what, Excerpt(token)));
}

// The scalar token at the value, without the white space after it.
Status ScalarToken(od::value& value, std::string_view& token) {
  // The raw token can carry the white space that follows it. Trimming makes comparisons such as
  // token == "true" exact.
  token = TrimTrailingSpace(value.raw_json_token());
  return Status::Ok();
}

// Takes the still-escaped string body and lets DecodeStringBody check escapes and control
// characters; scratch is the buffer shared by every string of the decode.
Status ReadString(od::value& value, std::string& scratch, std::string_view& text) {
  od::raw_json_string raw;
  if (auto code = value.get_raw_json_string().get(raw)) return ReaderError(code);
  if (!DecodeStringBody(raw.raw(), scratch, text)) return Error("invalid JSON: bad string escape or control character");
  return Status::Ok();
}

// type() judges a value from its first character, so the whole token is compared here. For
// example, "tru" reports boolean but fails as a bad literal. Null passes "null" twice.
Status CheckAtom(od::value& value, std::string_view want_a, std::string_view want_b) {
  std::string_view token;
  if (Status status = ScalarToken(value, token); !status.ok()) return status;
  if (token != want_a && token != want_b) return SyntaxError("bad literal", token);
  return Status::Ok();
}

// A number token is held to the grammar without being converted, since nothing keeps its value.
Status CheckNumber(od::value& value) {
  std::string_view token;
  if (Status status = ScalarToken(value, token); !status.ok()) return status;
  if (ClassifyNumber(token) == NumberForm::kInvalid) return SyntaxError("bad number", token);
  return Status::Ok();
}

// Walks a value that no field takes, holding it to the JSON grammar.
Status CheckValue(od::value value, std::string& scratch, int depth);

// Keys are decoded only to reject bad escapes. Each member value goes one level deeper.
Status CheckObject(od::value& value, std::string& scratch, int depth) {
  od::object object;
  if (auto code = value.get_object().get(object)) return ReaderError(code);
  for (auto member : object) {
    od::field field;
    if (auto code = std::move(member).get(field)) return ReaderError(code);
    std::string_view key;
    if (!DecodeStringBody(field.key().raw(), scratch, key)) return Error("invalid JSON: bad string escape or control character");
    if (Status status = CheckValue(field.value(), scratch, depth + 1); !status.ok()) return status;
  }
  return Status::Ok();
}

// Every element is walked, so an ignored array still fails on any malformed item.
Status CheckArray(od::value& value, std::string& scratch, int depth) {
  od::array array;
  if (auto code = value.get_array().get(array)) return ReaderError(code);
  for (auto element : array) {
    od::value item;
    if (auto code = std::move(element).get(item)) return ReaderError(code);
    if (Status status = CheckValue(item, scratch, depth + 1); !status.ok()) return status;
  }
  return Status::Ok();
}

// ReadRow starts unknown member values at depth 1, and each nested object or array adds one. A
// value reaching depth 513 is refused before the reader recurses further.
Status CheckValue(od::value value, std::string& scratch, int depth) {
  if (depth > kMaxNesting) return Error("invalid JSON: values nested too deeply");
  od::json_type type;
  if (auto code = value.type().get(type)) return ReaderError(code);
  std::string_view ignored;
  switch (type) {
    case od::json_type::object: return CheckObject(value, scratch, depth);
    case od::json_type::array: return CheckArray(value, scratch, depth);
    case od::json_type::string: return ReadString(value, scratch, ignored);
    case od::json_type::number: return CheckNumber(value);
    case od::json_type::boolean: return CheckAtom(value, "true", "false");
    case od::json_type::null: return CheckAtom(value, "null", "null");
  }
  // Reached only for a type the switch does not name.
  return Error("invalid JSON: unknown value");
}

// The row index counts from zero. It is widened to int64_t for the %d format.
Error FieldTypeError(std::string_view key, size_t row, std::string_view wanted, std::string_view found) {
  return Error(Format("cannot decode field %s of row %d: expected %s, found %s", support::Quote(key),
                      static_cast<int64_t>(row), wanted, found));
}

// Reads one declared field. Null leaves the member as it is.
template <typename Row>
Status ReadField(od::value& value, const FieldSpec<Row>& field, size_t index, Row& row, std::string& scratch) {
  // Null is tested first, so a null neither fails nor overwrites. With a key repeated in one
  // object, an earlier non-null value survives a later null, while a later non-null value replaces
  // it.
  od::json_type type;
  if (auto code = value.type().get(type)) return ReaderError(code);
  if (type == od::json_type::null) return CheckAtom(value, "null", "null");
  // Text field: only a JSON string is accepted, and assign replaces any earlier value from a
  // duplicate key.
  if (field.text != nullptr) {
    if (type != od::json_type::string) return FieldTypeError(field.key, index, "a string", TypeName(type));
    std::string_view text;
    if (Status status = ReadString(value, scratch, text); !status.ok()) return status;
    (row.*field.text).assign(text);
    return Status::Ok();
  }
  // Integer field: the grammar check comes first, so a malformed token is a syntax error. A
  // well-formed number that is not whole, or that ParseInt64 refuses as outside int64_t, is a
  // field type error quoting the token.
  if (type != od::json_type::number) return FieldTypeError(field.key, index, "an integer", TypeName(type));
  std::string_view token;
  if (Status status = ScalarToken(value, token); !status.ok()) return status;
  NumberForm form = ClassifyNumber(token);
  if (form == NumberForm::kInvalid) return SyntaxError("bad number", token);
  if (form != NumberForm::kWhole || !ParseInt64(token, row.*field.integer)) {
    return FieldTypeError(field.key, index, "a whole number in the signed 64-bit range", Excerpt(token));
  }
  return Status::Ok();
}

template <typename Row>
Status ReadRow(od::value& element, size_t index, Row& row, std::string& scratch) {
  od::json_type type;
  if (auto code = element.type().get(type)) return ReaderError(code);
  if (type != od::json_type::object) {
    return Error(Format("cannot decode row %d: expected an object, found %s", static_cast<int64_t>(index), TypeName(type)));
  }
  od::object object;
  if (auto code = element.get_object().get(object)) return ReaderError(code);
  std::string key_scratch;
  for (auto member : object) {
    od::field field;
    if (auto code = std::move(member).get(field)) return ReaderError(code);
    std::string_view key;
    if (!DecodeStringBody(field.key().raw(), key_scratch, key)) return Error("invalid JSON: bad string escape or control character");
    const FieldSpec<Row>* spec = FindField<Row>(key);
    // Unknown keys are never stored, but their values must still be valid JSON.
    Status status = spec != nullptr ? ReadField(field.value(), *spec, index, row, scratch) : CheckValue(field.value(), scratch, 1);
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

template <typename Row>
Status ReadRows(od::array& array, std::vector<Row>& rows) {
  // count_elements walks the array once so that the vector is reserved in one step. The loop then
  // walks the array again from its start.
  size_t count = 0;
  if (auto code = array.count_elements().get(count)) return ReaderError(code);
  rows.reserve(count);
  std::string scratch;
  for (auto element : array) {
    od::value value;
    if (auto code = std::move(element).get(value)) return ReaderError(code);
    rows.emplace_back();
    // The row is appended before it is read, so rows.size() - 1 is its index. On failure the
    // partial vector is dropped by DecodePadded.
    if (Status status = ReadRow(value, rows.size() - 1, rows.back(), scratch); !status.ok()) return status;
  }
  return Status::Ok();
}

// The four white-space characters JSON allows between tokens.
bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// For example, " \n null \t" is true. This is taken before the parser runs, so such a reply yields
// no rows.
bool IsBareNull(std::string_view data) {
  size_t begin = 0;
  while (begin < data.size() && IsJsonSpace(data[begin])) ++begin;
  return TrimTrailingSpace(data.substr(begin)) == "null";
}

// True when no token follows the part of the document read so far.
bool AtEnd(od::document& document) {
  // current_location reports OUT_OF_BOUNDS once every token has been consumed. Any further token,
  // as in "[] x", leaves a location and the check fails.
  const char* location = nullptr;
  return document.current_location().get(location) == simdjson::OUT_OF_BOUNDS;
}

// Hands every row of the document to each, in order.
template <typename Row>
Status ReadRowsEach(od::array& array, const std::function<void(Row&)>& each,
                    const std::function<void(size_t)>& expect) {
  // The count is taken only when someone asks, since it costs an extra pass over the array.
  if (expect) {
    size_t count = 0;
    if (auto code = array.count_elements().get(count)) return ReaderError(code);
    expect(count);
  }
  std::string scratch;
  Row row;
  size_t index = 0;
  for (auto element : array) {
    od::value value;
    if (auto code = std::move(element).get(value)) return ReaderError(code);
    // The one Row is reset for every element, so a key absent from this object does not keep the
    // previous row's value. It is the same object each callback receives.
    row = Row{};
    if (Status status = ReadRow(value, index, row, scratch); !status.ok()) return status;
    each(row);
    ++index;
  }
  return Status::Ok();
}

// The document's outer rules: a bare null is no rows, anything but an array
// fails, and nothing may follow the value. read takes the array.
template <typename ReadArray>
Status DecodeDocument(simdjson::padded_string_view padded, ReadArray&& read) {
  // Because of this early return, an empty or blank reply reaches the parser and fails there
  // rather than counting as no rows.
  if (IsBareNull(padded)) return Status::Ok();
  od::parser parser;
  od::document document;
  // iterate needs the padded view; it fails here on input the reader rejects at the start.
  if (auto code = parser.iterate(padded).get(document)) return ReaderError(code);
  od::json_type type;
  if (auto code = document.type().get(type)) return ReaderError(code);
  // A bare null was taken above, so a null token here is a broken literal.
  if (type == od::json_type::null) return SyntaxError("bad literal", TrimTrailingSpace(padded));
  if (type != od::json_type::array) return Error(Format("cannot decode rows: expected an array, found %s", TypeName(type)));
  od::array array;
  if (auto code = document.get_array().get(array)) return ReaderError(code);
  if (Status status = read(array); !status.ok()) return status;
  // Checked only after read succeeds, so an error inside the array is reported before trailing
  // text.
  if (!AtEnd(document)) return Error("invalid JSON: unexpected text after the value");
  return Status::Ok();
}

template <typename Row>
support::Result<std::vector<Row>> DecodePadded(simdjson::padded_string_view padded) {
  std::vector<Row> rows;
  Status status = DecodeDocument(padded, [&rows](od::array& array) { return ReadRows(array, rows); });
  if (!status.ok()) return status.error();
  return rows;
}

simdjson::padded_string_view PaddedInPlace(std::string& data) {
  // For example, size 100 and capacity 120 leave 20 spare, which is under 64, so it reserves 164.
  // Reserving may move the buffer, so earlier pointers into data go stale.
  if (data.capacity() - data.size() < kDecodePadding) data.reserve(data.size() + kDecodePadding);
  return simdjson::padded_string_view(data.data(), data.size(), data.capacity());
}

}  // namespace

// The string_view cannot be extended, so the text is copied into simdjson's own padded buffer.
template <typename Row>
support::Result<std::vector<Row>> DecodeRows(std::string_view data) {
  simdjson::padded_string padded(data);
  return DecodePadded<Row>(padded);
}

template <typename Row>
support::Result<std::vector<Row>> DecodeRows(std::string& data) {
  // Pads data in place, without copying unless reserve has to reallocate.
  return DecodePadded<Row>(PaddedInPlace(data));
}

template <typename Row>
support::Status DecodeRowsEach(std::string& data, const std::function<void(Row&)>& each,
                               const std::function<void(size_t)>& expect) {
  // Shares DecodeDocument's outer rules with DecodeRows, so only the per-row delivery differs.
  return DecodeDocument(PaddedInPlace(data),
                        [&each, &expect](od::array& array) { return ReadRowsEach(array, each, expect); });
}

// Explicit instantiations keep the template bodies in this file. A new row type needs both a Shape
// specialization and a line below.
#define KESTRELON_DECODE_ROWS(Row)                                                  \
  template support::Result<std::vector<Row>> DecodeRows<Row>(std::string_view data); \
  template support::Result<std::vector<Row>> DecodeRows<Row>(std::string & data); \
  template support::Status DecodeRowsEach<Row>(std::string & data, const std::function<void(Row&)>& each, \
                                               const std::function<void(size_t)>& expect);

KESTRELON_DECODE_ROWS(groupWithCount)
KESTRELON_DECODE_ROWS(groupIDResponse)
KESTRELON_DECODE_ROWS(agentRow)
KESTRELON_DECODE_ROWS(agentGroupsRow)
KESTRELON_DECODE_ROWS(agentSyncRow)
KESTRELON_DECODE_ROWS(agentGroupColumnRow)
KESTRELON_DECODE_ROWS(agentIDRow)
KESTRELON_DECODE_ROWS(groupNameRow)

#undef KESTRELON_DECODE_ROWS

}  // namespace kestrelon::agent
