// The WebAssembly versions of the row filters (apng_writer/row_filters.h),
// built with its 128-bit SIMD. As in the x86 ones, every byte of a row is
// filtered from unfiltered bytes only, so a step takes 16 of them; the bytes of
// a row's first pixel, which have no left neighbour, and those after the last
// whole step go byte by byte.
#include "apng_writer/row_filters.h"

#if ZIP2APNG_WASM_KERNELS
#include <wasm_simd128.h>

#include <algorithm>

#include "apng_writer/row_filter_steps.h"

namespace zip2apng::apng_writer {
namespace {

inline v128_t load(const uint8_t* bytes) { return wasm_v128_load(bytes); }

// The Paeth predictor of 8 bytes widened to 16 bits: whichever is nearest to
// left + above - upperLeft, ties to left and then above.
inline v128_t paethWide(v128_t left, v128_t above, v128_t upperLeft) {
  const v128_t fromLeft = wasm_i16x8_sub(above, upperLeft);
  const v128_t fromAbove = wasm_i16x8_sub(left, upperLeft);
  const v128_t towardsLeft = wasm_i16x8_abs(fromLeft);
  const v128_t towardsAbove = wasm_i16x8_abs(fromAbove);
  const v128_t towardsUpperLeft = wasm_i16x8_abs(wasm_i16x8_add(fromLeft, fromAbove));
  const v128_t nearest =
      wasm_i16x8_min(towardsLeft, wasm_i16x8_min(towardsAbove, towardsUpperLeft));
  const v128_t aboveOrUpperLeft =
      wasm_v128_bitselect(above, upperLeft, wasm_i16x8_eq(nearest, towardsAbove));
  return wasm_v128_bitselect(left, aboveOrUpperLeft, wasm_i16x8_eq(nearest, towardsLeft));
}

// The predictors of 16 bytes from byte i of a row, i at least `distance`.
template <FilterType type>
inline v128_t predictors(const uint8_t* row, const uint8_t* above, size_t i, size_t distance) {
  if constexpr (type == FilterType::None) return wasm_i8x16_splat(0);
  if constexpr (type == FilterType::Sub) return load(row + i - distance);
  if constexpr (type == FilterType::Up) return load(above + i);
  if constexpr (type == FilterType::Average) {
    // The rounded-up mean less the bit that rounding added.
    const v128_t left = load(row + i - distance);
    const v128_t up = load(above + i);
    const v128_t oddSum = wasm_v128_and(wasm_v128_xor(left, up), wasm_i8x16_splat(1));
    return wasm_i8x16_sub(wasm_u8x16_avgr(left, up), oddSum);
  }
  if constexpr (type == FilterType::Paeth) {
    const v128_t left = load(row + i - distance);
    const v128_t up = load(above + i);
    const v128_t upperLeft = load(above + i - distance);
    const v128_t low = paethWide(wasm_u16x8_extend_low_u8x16(left), wasm_u16x8_extend_low_u8x16(up),
                                 wasm_u16x8_extend_low_u8x16(upperLeft));
    const v128_t high =
        paethWide(wasm_u16x8_extend_high_u8x16(left), wasm_u16x8_extend_high_u8x16(up),
                  wasm_u16x8_extend_high_u8x16(upperLeft));
    return wasm_u8x16_narrow_i16x8(low, high);
  }
}

// Steps whose magnitudes eight 16-bit sums hold: each step adds at most 256 to
// each, so 255 of them stay below 65536.
constexpr size_t stepsPerWideSum = 255;

}  // namespace

template <FilterType type>
uint64_t FilterWasmSimd128(const uint8_t* row, const uint8_t* above, size_t bytes, size_t distance,
                           uint8_t* out) {
  const size_t head = std::min(distance, bytes);
  uint64_t cost = filter_steps::FilterSpan<type>(row, above, 0, head, distance, out);
  size_t i = head;
  while (i + 16 <= bytes) {
    // Eight sums of the magnitudes, two bytes each a step, added into the
    // cost after at most stepsPerWideSum steps.
    v128_t sums = wasm_i16x8_splat(0);
    const size_t end = i + 16 * std::min(stepsPerWideSum, (bytes - i) / 16);
    for (; i < end; i += 16) {
      const v128_t filtered =
          wasm_i8x16_sub(load(row + i), predictors<type>(row, above, i, distance));
      wasm_v128_store(out + i, filtered);
      // The magnitude of -128 is 0x80 read unsigned.
      sums = wasm_i16x8_add(sums, wasm_u16x8_extadd_pairwise_u8x16(wasm_i8x16_abs(filtered)));
    }
    const v128_t quads = wasm_u32x4_extadd_pairwise_u16x8(sums);
    cost += uint64_t{wasm_u32x4_extract_lane(quads, 0)} + wasm_u32x4_extract_lane(quads, 1) +
            wasm_u32x4_extract_lane(quads, 2) + wasm_u32x4_extract_lane(quads, 3);
  }
  return cost + filter_steps::FilterSpan<type>(row, above, i, bytes, distance, out);
}

template uint64_t FilterWasmSimd128<FilterType::None>(const uint8_t*, const uint8_t*, size_t,
                                                      size_t, uint8_t*);
template uint64_t FilterWasmSimd128<FilterType::Sub>(const uint8_t*, const uint8_t*, size_t, size_t,
                                                     uint8_t*);
template uint64_t FilterWasmSimd128<FilterType::Up>(const uint8_t*, const uint8_t*, size_t, size_t,
                                                    uint8_t*);
template uint64_t FilterWasmSimd128<FilterType::Average>(const uint8_t*, const uint8_t*, size_t,
                                                         size_t, uint8_t*);
template uint64_t FilterWasmSimd128<FilterType::Paeth>(const uint8_t*, const uint8_t*, size_t,
                                                       size_t, uint8_t*);

}  // namespace zip2apng::apng_writer
#endif
