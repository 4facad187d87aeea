// The filters byte by byte, for the portable kernels and for the bytes the
// vector kernels leave at a row's start and end: always inlined into each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "apng_writer/row_filters.h"

namespace zip2apng::apng_writer::filter_steps {

// The magnitude of a filtered byte read as signed: 0 to 128.
inline uint64_t Magnitude(uint8_t value) { return value < 128 ? value : 256u - value; }

// PNG's Paeth predictor: whichever of left, above and upper left is nearest
// to left + above - upper left, ties going in that order.
inline uint8_t PaethPredictor(int left, int above, int upperLeft) {
  const int towardsLeft = std::abs(above - upperLeft);
  const int towardsAbove = std::abs(left - upperLeft);
  const int towardsUpperLeft = std::abs(left + above - 2 * upperLeft);
  if (towardsLeft <= towardsAbove && towardsLeft <= towardsUpperLeft) {
    return static_cast<uint8_t>(left);
  }
  return static_cast<uint8_t>(towardsAbove <= towardsUpperLeft ? above : upperLeft);
}

// The predictor of `type` for byte i of a row.
template <FilterType type>
inline uint8_t Predictor(const uint8_t* row, const uint8_t* above, size_t i, size_t distance) {
  const int left = i >= distance ? row[i - distance] : 0;
  const int upperLeft = i >= distance ? above[i - distance] : 0;
  if constexpr (type == FilterType::None) return 0;
  if constexpr (type == FilterType::Sub) return static_cast<uint8_t>(left);
  if constexpr (type == FilterType::Up) return above[i];
  if constexpr (type == FilterType::Average) return static_cast<uint8_t>((left + above[i]) >> 1);
  if constexpr (type == FilterType::Paeth) return PaethPredictor(left, above[i], upperLeft);
}

// Filters bytes [begin, end) of a row (the kernel's parameters) and returns
// their magnitudes' sum.
template <FilterType type>
inline uint64_t FilterSpan(const uint8_t* row, const uint8_t* above, size_t begin, size_t end,
                           size_t distance, uint8_t* out) {
  uint64_t cost = 0;
  for (size_t i = begin; i < end; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - Predictor<type>(row, above, i, distance));
    cost += Magnitude(out[i]);
  }
  return cost;
}

}  // namespace zip2apng::apng_writer::filter_steps
