// Size arithmetic that reports wrapping instead of doing it: every size that
// comes from a file's declared dimensions goes through these before it is
// allocated or used as a bound, so a 32-bit size_t is as safe as a 64-bit one.
#pragma once

#include <cstddef>
#include <optional>

namespace zip2apng::base {

// a * b, or nothing when it does not fit in size_t.
constexpr std::optional<size_t> CheckedMul(size_t a, size_t b) {
  size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// a + b, or nothing when it does not fit in size_t.
constexpr std::optional<size_t> CheckedAdd(size_t a, size_t b) {
  size_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

}  // namespace zip2apng::base
