#include "daemon/json_rows.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrelon::dbd {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Length of the well-formed UTF-8 sequence that starts at p (whose first
// byte is 0x80 or above), or 0 when there is none: no overlong forms, no
// surrogates, nothing above U+10FFFF.
size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const size_t left = static_cast<size_t>(end - p);
  // Leads 0xc0 and 0xc1 could only encode overlong two-byte forms, so two-byte leads start at
  // 0xc2.
  if (c >= 0xc2 && c <= 0xdf) return left >= 2 && IsContinuation(p[1]) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return 0;
    if (c == 0xe0 && p[1] < 0xa0) return 0;  // overlong
    if (c == 0xed && p[1] > 0x9f) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3])) return 0;
    if (c == 0xf0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xf4 && p[1] > 0x8f) return 0;  // above U+10FFFF
    return 4;
  }
  // Stray continuation bytes 0x80 to 0xbf, leads 0xc0 and 0xc1, and leads 0xf5 and above have no
  // valid sequence.
  return 0;
}

void AppendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Only a byte that starts no well-formed sequence gets here, and it becomes U+FFFD.
  if (c >= 0x80) {
    out += "\\ufffd";
    return;
  }
  char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
  out.append(escape, sizeof escape);
}

void AppendInteger(std::string& out, int64_t value) {
  // An int64 needs at most 20 characters with its sign, so 24 bytes always suffice.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void AppendValue(std::string& out, sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      AppendInteger(out, sqlite3_column_int64(statement, column));
      return;
    case SQLITE_FLOAT:
      AppendJsonReal(out, sqlite3_column_double(statement, column));
      return;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      AppendJsonString(out, std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))));
      return;
    }
    // Blob bytes are written as a JSON string, with the same UTF-8 checks as text.
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, column));
      AppendJsonString(out, std::string_view(blob, static_cast<size_t>(sqlite3_column_bytes(statement, column))));
      return;
    }
    default:
      out += "null";
  }
}

// The `"name":` prefix of every column, the first one after "{" and the
// others after ",", made once per statement so that rows cost no allocation.
std::vector<std::string> ColumnKeys(sqlite3_stmt* statement) {
  const int count = sqlite3_column_count(statement);
  std::vector<std::string> keys(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string& key = keys[static_cast<size_t>(i)];
    key = i == 0 ? "{" : ",";
    const char* name = sqlite3_column_name(statement, i);
    // A column without a name gives the key "".
    AppendJsonString(key, name != nullptr ? name : "");
    key += ':';
  }
  return keys;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  const auto* run = p;  // start of the bytes that are copied unchanged
  out += '"';
  while (p < end) {
    const unsigned char c = *p;
    // Plain printable ASCII extends the run; quote and backslash always need escaping.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      size_t length = Utf8SequenceLength(p, end);
      if (length > 0) {
        p += length;
        continue;
      }
    }
    // Flushes the unchanged run before the escape; the run then restarts after the escaped byte.
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    AppendEscape(out, c);
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  out += '"';
}

void AppendJsonReal(std::string& out, double value) {
  // NaN and infinities have no JSON form, so they become null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[40];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  std::string_view text(digits, static_cast<size_t>(result.ptr - digits));
  out += text;
  // Keeps reals apart from integers: to_chars prints 3.0 as "3", so ".0" is appended, while 1e+20
  // already has an exponent.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

int AppendRowsAsJson(sqlite3_stmt* statement, std::string& out, size_t limit) {
  const std::vector<std::string> keys = ColumnKeys(statement);
  out += '[';
  int rc;
  bool first = true;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (!first) out += ',';
    first = false;
    for (size_t i = 0; i < keys.size(); ++i) {
      out += keys[i];
      AppendValue(out, statement, static_cast<int>(i));
    }
    out += '}';
    // Checked after each whole row, so out may exceed limit by up to one row, and it is then left
    // without its closing bracket.
    if (out.size() > limit) return SQLITE_TOOBIG;
  }
  // A step error is returned as it is, and out is left without its closing bracket.
  if (rc != SQLITE_DONE) return rc;
  out += ']';
  return SQLITE_DONE;
}

}  // namespace kestrelon::dbd
