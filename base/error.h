// Error values: empty on success, otherwise a text. Errors are compared by
// identity, so a distinguished error (EOF, a package's format error) is one
// shared value that callers recognise with ==, never by its text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zip2apng::base {

class Error {
 public:
  // The empty error: success.
  Error() = default;

  // A new error, distinct from every other one even when the texts agree.
  static Error New(std::string text) {
    Error e;
    e.text_ = std::make_shared<const std::string>(std::move(text));
    return e;
  }

  bool Ok() const { return text_ == nullptr; }
  explicit operator bool() const { return text_ != nullptr; }

  // The text; empty for success.
  std::string_view Text() const { return text_ ? std::string_view(*text_) : std::string_view(); }

  // Identity: two errors are equal when they are the same value (or both empty).
  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// A result together with the error beside it; the value is meaningful only when
// the error is empty.
template <typename T>
struct Result {
  T value{};
  Error err;
};

// End of the stream with no byte read.
extern const Error ErrEOF;
// The stream ended part way through a read that needed more bytes.
extern const Error ErrUnexpectedEOF;
// Memory for a declared size could not be had.
extern const Error ErrOutOfMemory;

}  // namespace zip2apng::base
