/*
 * Writes JSON text. AppendJsonString copies runs of plain bytes, found through a 256-entry table
 * built at compile time, and sends every other byte to ASCII escaping or to UTF-8 checking.
 * JsonWriter builds an indented document in out_, with a stack holding one flag per open container
 * that tells whether it has a member yet. BeforeValue, called for every value and Key, inserts the
 * comma and the line break, except right after a Key, whose value stays on the same line. Take
 * hands the text over and resets the writer.
 */
#include "src/support/json_writer.h"

#include <array>
#include <charconv>

namespace kestrelon::support {
namespace {

enum class ByteClass : uint8_t { kPlain, kEscaped, kMultiByte };

constexpr std::array<ByteClass, 256> MakeByteClasses() {
  std::array<ByteClass, 256> classes{};
  for (int byte = 0; byte < 256; ++byte) {
    // Bytes left untouched stay kPlain, the zero value from the brace initialiser; bytes 0x80 and
    // up go to UTF-8 checking.
    if (byte < 0x20 || byte == '"' || byte == '\\' || byte == '<' || byte == '>' || byte == '&') {
      classes[byte] = ByteClass::kEscaped;
    } else if (byte >= 0x80) {
      classes[byte] = ByteClass::kMultiByte;
    }
  }
  return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = MakeByteClasses();

ByteClass ClassOf(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

void AppendEscapedAscii(std::string& out, char c) {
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
  unsigned char byte = static_cast<unsigned char>(c);
  char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0f]};
  out.append(escape, sizeof escape);
}

bool InRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Length of the well-formed UTF-8 sequence at the start of text, or 0 when
// its first byte does not begin one (RFC 3629, table 3-7 of Unicode).
size_t WellFormedSequenceLength(std::string_view text) {
  // Positions past the end read as 0, which fails every continuation range, so a truncated
  // sequence yields 0.
  auto at = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  unsigned char lead = at(0);
  unsigned char low = 0x80, high = 0xbf;
  size_t length = 0;
  if (InRange(lead, 0xc2, 0xdf)) {
    length = 2;
  } else if (InRange(lead, 0xe0, 0xef)) {
    length = 3;
    // E0 needs a second byte of A0 or more to reject overlong forms, and ED stops at 9F to exclude
    // surrogates; F0 and F4 bound the four-byte forms the same way. C0, C1 and F5 up reach the
    // else branch.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (InRange(lead, 0xf0, 0xf4)) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (!InRange(at(1), low, high)) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!InRange(at(i), 0x80, 0xbf)) return 0;
  }
  return length;
}

// Handles the non-ASCII sequence at the start of text; returns the bytes used.
size_t AppendMultiByte(std::string& out, std::string_view text) {
  size_t length = WellFormedSequenceLength(text);
  if (length == 0) {
    out += "\\ufffd";
    return 1;
  }
  // E2 80 A8 and E2 80 A9 encode U+2028 and U+2029, which are written as escapes.
  if (length == 3 && text[0] == '\xe2' && text[1] == '\x80' && (text[2] == '\xa8' || text[2] == '\xa9')) {
    out += text[2] == '\xa8' ? "\\u2028" : "\\u2029";
  } else {
    out.append(text.data(), length);
  }
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Copies the longest run of plain bytes in one append, then handles the byte that ended it.
    size_t run = i;
    while (run < text.size() && ClassOf(text[run]) == ByteClass::kPlain) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    if (ClassOf(text[i]) == ByteClass::kEscaped) {
      AppendEscapedAscii(out, text[i]);
      ++i;
    } else {
      i += AppendMultiByte(out, text.substr(i));
    }
  }
  out += '"';
}

void JsonWriter::BreakLine() {
  out_ += '\n';
  // Two blanks per open container, counted after the push or pop, so a closing bracket lines up
  // with the line that opened it.
  out_.append(2 * has_members_.size(), ' ');
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value gets no comma and no line break.
  if (has_members_.empty()) return;
  if (has_members_.back()) out_ += ',';
  has_members_.back() = true;
  BreakLine();
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  has_members_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  bool had_members = has_members_.back();
  has_members_.pop_back();
  // An empty container closes on the same line, giving {} or [].
  if (had_members) BreakLine();
  out_ += bracket;
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(out_, text);
}

void JsonWriter::Integer(int64_t value) {
  BeforeValue();
  char digits[24];
  // 24 bytes hold any int64_t in decimal, so to_chars cannot run out of room.
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
}

void JsonWriter::Boolean(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::StringMap(const std::map<std::string, std::string>& map) {
  BeginObject();
  for (const auto& [key, value] : map) {
    Key(key);
    String(value);
  }
  EndObject();
}

void JsonWriter::StringList(const std::vector<std::string>& list) {
  BeginArray();
  for (const std::string& item : list) String(item);
  EndArray();
}

std::string JsonWriter::Take() {
  // A moved-from string is valid but unspecified; clear makes it empty for reuse.
  std::string document = std::move(out_);
  out_.clear();
  has_members_.clear();
  after_key_ = false;
  return document;
}

}  // namespace kestrelon::support
