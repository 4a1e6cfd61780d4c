#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kestrelon::support {

// The kinds of failure that callers tell apart. Everything that is not a
// validation failure is General; callers never look at the text to decide.
enum class ErrorKind {
  kGeneral,
  kValidation,
  kNotExist,  // a file-system path that does not exist
};

// An error value: one line of text for the user and a kind.
// Copies share the same underlying value, so a process-wide error (such as
// ErrGroupExists) handed out twice is the same value both times (SameAs).
class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kGeneral)
      : data_(std::make_shared<const Data>(Data{std::move(text), kind})) {}

  static Error Validation(std::string text) { return Error(std::move(text), ErrorKind::kValidation); }

  const std::string& text() const { return data_->text; }
  ErrorKind kind() const { return data_->kind; }
  bool IsValidation() const { return data_->kind == ErrorKind::kValidation; }
  bool IsNotExist() const { return data_->kind == ErrorKind::kNotExist; }
  // True when both are the very same error value (not merely equal texts).
  bool SameAs(const Error& other) const { return data_ == other.data_; }

 private:
  struct Data {
    std::string text;
    ErrorKind kind;
  };
  std::shared_ptr<const Data> data_;
};

// Wraps a lower error into a message of our own: Wrap("API error: ", e)
// gives "API error: <e's text>". The result is always a General error.
inline Error Wrap(std::string_view prefix, const Error& lower) {
  std::string text(prefix);
  text += lower.text();
  return Error(std::move(text));
}

}  // namespace kestrelon::support
