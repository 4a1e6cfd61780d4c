/*
 * Printf-like formatting: FormatList copies plain bytes and, for each % directive, reads an
 * optional zero flag, a width and a verb into a Spec. It then renders the next argument by its
 * type and the verb, and pads it on the left. Arguments are used in order; a directive with none
 * left writes "%!<verb>(MISSING)", and extra arguments are ignored.
 */
#include "src/support/format.h"

#include <cstdio>

namespace kestrelon::support {
namespace {

struct Spec {
  bool zero_pad = false;
  int width = 0;
  char verb = 0;
};

// Padding never truncates; with zero padding a leading sign stays in front, so "-5" at width 4
// becomes "-005", while blank padding gives "  -5".
std::string PadLeft(std::string text, const Spec& spec) {
  if (static_cast<int>(text.size()) >= spec.width) return text;
  size_t missing = static_cast<size_t>(spec.width) - text.size();
  char fill = spec.zero_pad ? '0' : ' ';
  bool negative = spec.zero_pad && !text.empty() && (text[0] == '-' || text[0] == '+');
  if (negative) return text.substr(0, 1) + std::string(missing, fill) + text.substr(1);
  return std::string(missing, fill) + text;
}

// Two lower-case hex digits per byte, high nibble first: byte 0xA7 gives "a7".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

// Integers and lists ignore the verb; only texts honour x and q, and any other verb gives the text
// unchanged.
std::string Render(const FormatArg& arg, char verb) {
  switch (arg.type()) {
    case FormatArg::Type::kInteger:
      return std::to_string(arg.integer());
    case FormatArg::Type::kList:
      return RenderList(arg.list());
    case FormatArg::Type::kText:
      break;
  }
  if (verb == 'x') return Hex(arg.text());
  if (verb == 'q') return Quote(arg.text());
  return std::string(arg.text());
}

}  // namespace

std::string RenderList(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  out += ']';
  return out;
}

std::string Quote(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // Other control bytes and DEL become \xNN; bytes 0x80 and up are copied as they are.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  const FormatArg* next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone % at the very end of the format is copied as a literal.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    ++i;
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    Spec spec;
    if (format[i] == '0') {
      spec.zero_pad = true;
      ++i;
    }
    // Width digits accumulate in decimal: "%012d" sets zero_pad and then width 12.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      spec.width = spec.width * 10 + (format[i] - '0');
      ++i;
    }
    // A directive cut off by the end of the format, such as a trailing "%05", is dropped with no
    // output and uses no argument.
    if (i >= format.size()) break;
    spec.verb = format[i];
    if (next == args.end()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    out += PadLeft(Render(*next++, spec.verb), spec);
  }
  return out;
}

}  // namespace kestrelon::support
