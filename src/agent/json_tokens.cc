/*
 * Implements the token checks declared in the header. A string body is scanned for its first quote
 * or backslash: with no escape the result is a view of the input, otherwise the escaped rest is
 * decoded into the caller's scratch buffer. The decoding runs DecodeStringBody, then
 * DecodeEscapedRest, then DecodeUnicodeEscape or SimpleEscape for each escape. Numbers are checked
 * against the grammar by a hand-written walk before from_chars converts whole ones.
 */
#include "src/agent/json_tokens.h"

#include <charconv>
#include <system_error>

namespace kestrelon::agent {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hexadecimal digits at p; -1 when one is not a digit.
int32_t ReadHex4(const char* p) {
  // Stops at the first non-hexadecimal character, so a quote or NUL that comes before the fourth
  // digit ends the read there.
  int32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = HexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Picks 1 to 4 bytes by range; U+00E9 gives 0xC3 (0xC0 | 0xE9>>6) then 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xc0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xe0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code_point & 0x3f));
  }
}

bool IsHighSurrogate(int32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool IsLowSurrogate(int32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// Decodes the \u escape at p (pointing at the backslash), joining a
// surrogate pair. Returns the input consumed, or nullptr when malformed.
const char* DecodeUnicodeEscape(const char* p, std::string& out) {
  int32_t unit = ReadHex4(p + 2);
  if (unit < 0) return nullptr;
  p += 6;
  if (IsHighSurrogate(unit) && p[0] == '\\' && p[1] == 'u') {
    int32_t low = ReadHex4(p + 2);
    if (low < 0) return nullptr;
    if (IsLowSurrogate(low)) {
      AppendUtf8(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xd800) << 10) + (static_cast<uint32_t>(low) - 0xdc00));
      return p + 6;
    }
  }
  AppendUtf8(out, IsHighSurrogate(unit) || IsLowSurrogate(unit) ? 0xfffd : static_cast<uint32_t>(unit));
  return p;
}

char SimpleEscape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    // No valid escape maps to NUL, so 0 marks an unknown escape letter and the caller rejects it.
    default: return 0;
  }
}

// Unescapes from p (at a backslash) up to the closing quote into out.
bool DecodeEscapedRest(const char* p, std::string& out) {
  for (;;) {
    char c = *p;
    if (c == '"') return true;
    // NUL is below 0x20, so this check also stops the scan at a terminator.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out += c;
      ++p;
    } else if (p[1] == 'u') {
      p = DecodeUnicodeEscape(p, out);
      if (p == nullptr) return false;
    } else {
      char plain = SimpleEscape(p[1]);
      if (plain == 0) return false;
      out += plain;
      p += 2;
    }
  }
}

size_t SkipDigits(std::string_view token, size_t i) {
  while (i < token.size() && IsDigit(token[i])) ++i;
  return i;
}

}  // namespace

bool DecodeStringBody(const char* body, std::string& scratch, std::string_view& text) {
  const char* p = body;
  while (*p != '"' && *p != '\\') {
    if (static_cast<unsigned char>(*p) < 0x20) return false;
    ++p;
  }
  if (*p == '"') {
    text = std::string_view(body, static_cast<size_t>(p - body));
    return true;
  }
  // The plain prefix before the first backslash is copied once; the rest is appended escape by
  // escape.
  scratch.assign(body, static_cast<size_t>(p - body));
  if (!DecodeEscapedRest(p, scratch)) return false;
  text = scratch;
  return true;
}

NumberForm ClassifyNumber(std::string_view token) {
  size_t i = 0;
  if (i < token.size() && token[i] == '-') ++i;
  if (i >= token.size() || !IsDigit(token[i])) return NumberForm::kInvalid;
  // A leading zero stands alone: for "01", i stops at the '1', no fraction or exponent follows,
  // and the final length check returns kInvalid.
  i = token[i] == '0' ? i + 1 : SkipDigits(token, i);
  NumberForm form = NumberForm::kWhole;
  if (i < token.size() && token[i] == '.') {
    size_t digits = SkipDigits(token, i + 1);
    // At least one digit must follow the dot and the exponent, so "1." and "1e+" are both
    // kInvalid.
    if (digits == i + 1) return NumberForm::kInvalid;
    i = digits;
    form = NumberForm::kFractional;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    size_t digits = SkipDigits(token, i);
    if (digits == i) return NumberForm::kInvalid;
    i = digits;
    form = NumberForm::kFractional;
  }
  return i == token.size() ? form : NumberForm::kInvalid;
}

bool ParseInt64(std::string_view token, int64_t& value) {
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars reports a value beyond int64, such as 9223372036854775808, as out of range; the end
  // check also rejects any trailing characters.
  return error == std::errc() && end == token.data() + token.size();
}

std::string_view TrimTrailingSpace(std::string_view token) {
  size_t end = token.size();
  while (end > 0) {
    char c = token[end - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    --end;
  }
  return token.substr(0, end);
}

}  // namespace kestrelon::agent
