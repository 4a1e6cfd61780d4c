#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "src/support/error.h"

namespace kestrelon::support {

// One argument of Format: a text, an integer, a list of texts or an error.
class FormatArg {
 public:
  enum class Type { kText, kInteger, kList };

  FormatArg(std::string_view text) : type_(Type::kText), text_(text) {}  // NOLINT
  FormatArg(const std::string& text) : type_(Type::kText), text_(text) {}  // NOLINT
  FormatArg(const char* text) : type_(Type::kText), text_(text) {}  // NOLINT
  FormatArg(const Error& error) : type_(Type::kText), text_(error.text()) {}  // NOLINT
  FormatArg(int64_t value) : type_(Type::kInteger), integer_(value) {}  // NOLINT
  FormatArg(int value) : type_(Type::kInteger), integer_(value) {}  // NOLINT
  FormatArg(const std::vector<std::string>& list) : type_(Type::kList), list_(&list) {}  // NOLINT

  Type type() const { return type_; }
  std::string_view text() const { return text_; }
  int64_t integer() const { return integer_; }
  const std::vector<std::string>& list() const { return *list_; }

 private:
  Type type_;
  std::string_view text_;
  int64_t integer_ = 0;
  const std::vector<std::string>* list_ = nullptr;
};

// printf-style formatting with the verbs the tool's messages use:
//   %s a text, %d an integer, %v the default rendering (a list as
//   "[a b]", an error as its text), %x a text's bytes in lower-case hex,
//   %q a text in double quotes with escapes, %% a percent sign.
// A width with a leading zero pads on the left with zeros ("%03d", "%03s");
// the sign of a negative integer counts towards the width.
// Arguments left over or missing are programming faults; a missing one
// prints as "%!v(MISSING)" so that the fault is visible.
std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// "[a b c]": a list's elements separated by single blanks between brackets.
std::string RenderList(const std::vector<std::string>& list);

// The value in double quotes with Go-style escapes (\" \\ \n \t \xNN ...).
std::string Quote(std::string_view value);

}  // namespace kestrelon::support
