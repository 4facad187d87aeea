// Tables indexed by an enum: each row names its own key, and a static_assert
// over KeyedInOrder checks that row i is the row of the enumerator i, so that a
// row out of place or a missing row fails to compile instead of answering for
// its neighbour.
#pragma once

#include <cstddef>

namespace zip2apng::base {

// Whether `rows` holds one row per enumerator from 0 to `last`, in order, each
// with its enumerator in `key`.
template <typename Row, size_t rowCount, typename Enum>
constexpr bool KeyedInOrder(const Row (&rows)[rowCount], Enum last) {
  if (rowCount != static_cast<size_t>(last) + 1) return false;
  for (size_t i = 0; i < rowCount; ++i) {
    if (static_cast<size_t>(rows[i].key) != i) return false;
  }
  return true;
}

}  // namespace zip2apng::base
