// Error values: empty on success, otherwise a text. Errors are compared by
// identity, so a distinguished error (out of memory, a codec's fixed message) is
// one shared constant that callers recognise with ==, never by its text.
//
// A distinguished error is made from a string literal at compile time and is
// identified by the literal's address, so declaring one allocates nothing and
// depends on no initialisation order across files:
//   constinit const Error ErrOutOfMemory{"out of memory"};
// Two distinguished errors must not share a text. An error whose text is made
// at run time (it carries a number or a name) owns its text and is distinct
// from every other error.
#pragma once

#if __cplusplus < 202002L
#error "zip2apng's headers need C++20: compile with -std=c++20 (or later)"
#endif

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// An error value; copying one is cheap and keeps its identity.
class Error {
 public:
  // The empty error: success.
  constexpr Error() = default;

  // A distinguished error with the text `literal`, made at compile time (so
  // only in a constinit or constexpr context) and recognised by the literal's
  // address.
  template <size_t literalBytes>
  consteval explicit Error(const char (&literal)[literalBytes])
      : fixed_(literal), fixedBytes_(literalBytes - 1) {}

  // A failure with `text`, made at run time, equal only to itself and its
  // copies. An empty `text` still makes a failure.
  static Error New(std::string text) {
    Error e;
    e.owned_ = std::make_shared<const std::string>(std::move(text));
    return e;
  }

  // True for a failure, false for success.
  explicit operator bool() const { return fixed_ != nullptr || owned_ != nullptr; }

  // The text; empty for success. Valid while this error or a copy of it lives.
  std::string_view Text() const {
    if (fixed_ != nullptr) return {fixed_, fixedBytes_};
    return owned_ ? std::string_view(*owned_) : std::string_view();
  }

  // Identity: the same distinguished error, the same made error, or both empty.
  friend bool operator==(const Error& a, const Error& b) {
    return a.fixed_ == b.fixed_ && a.owned_ == b.owned_;
  }

 private:
  const char* fixed_ = nullptr;
  size_t fixedBytes_ = 0;
  std::shared_ptr<const std::string> owned_;
};

// A new failure (Error::New) whose text is `prefix` followed by `text`.
inline Error Prefixed(std::string_view prefix, std::string_view text) {
  std::string joined;
  joined.reserve(prefix.size() + text.size());
  joined.append(prefix).append(text);
  return Error::New(std::move(joined));
}

// A result together with the error beside it; the value is meaningful only when
// the error is empty. Returned as {value, {}} on success, {{}, err} on failure,
// and taken apart with `auto [value, err] = ...`.
template <typename T>
struct Result {
  T value{};
  Error err;
};

// Memory for a requested or declared size could not be had: the system refused
// it, the size does not fit in size_t, or it would take the process past its
// memory budget (the machine's memory and swap, or its control group's limit).
// Its text is "out of memory".
extern const Error ErrOutOfMemory;

}  // namespace zip2apng::base
#pragma GCC visibility pop
