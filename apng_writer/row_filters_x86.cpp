// The x86 versions of the row filters (apng_writer/row_filters.h), each built
// for its instruction set; the table runs one only where the processor has
// that set. Filtering reads only unfiltered bytes, so every byte of a row is
// independent of the others and a step takes 32 of them; the bytes of a row's
// first pixel, which have no left neighbour, and those after the last whole
// step go byte by byte.
#include "apng_writer/row_filters.h"

#if ZIP2APNG_X86_KERNELS
#include <immintrin.h>

#include "apng_writer/row_filter_steps.h"

namespace zip2apng::apng_writer {
namespace {

ZIP2APNG_TARGET_AVX2 inline __m256i load(const uint8_t* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// The Paeth predictor of 16 bytes widened to 16 bits: whichever is nearest to
// left + above - upperLeft, ties to left and then above.
ZIP2APNG_TARGET_AVX2 inline __m256i paethWide(__m256i left, __m256i above, __m256i upperLeft) {
  const __m256i fromLeft = _mm256_sub_epi16(above, upperLeft);
  const __m256i fromAbove = _mm256_sub_epi16(left, upperLeft);
  const __m256i towardsLeft = _mm256_abs_epi16(fromLeft);
  const __m256i towardsAbove = _mm256_abs_epi16(fromAbove);
  const __m256i towardsUpperLeft = _mm256_abs_epi16(_mm256_add_epi16(fromLeft, fromAbove));
  const __m256i nearest =
      _mm256_min_epi16(towardsLeft, _mm256_min_epi16(towardsAbove, towardsUpperLeft));
  const __m256i aboveOrUpperLeft =
      _mm256_blendv_epi8(upperLeft, above, _mm256_cmpeq_epi16(nearest, towardsAbove));
  return _mm256_blendv_epi8(aboveOrUpperLeft, left, _mm256_cmpeq_epi16(nearest, towardsLeft));
}

// The predictors of 32 bytes from byte i of a row, i at least `distance`.
template <FilterType type>
ZIP2APNG_TARGET_AVX2 inline __m256i predictors(const uint8_t* row, const uint8_t* above, size_t i,
                                               size_t distance) {
  if constexpr (type == FilterType::None) return _mm256_setzero_si256();
  if constexpr (type == FilterType::Sub) return load(row + i - distance);
  if constexpr (type == FilterType::Up) return load(above + i);
  if constexpr (type == FilterType::Average) {
    // The rounded-up mean less the bit that rounding added.
    const __m256i left = load(row + i - distance);
    const __m256i up = load(above + i);
    const __m256i oddSum = _mm256_and_si256(_mm256_xor_si256(left, up), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(left, up), oddSum);
  }
  if constexpr (type == FilterType::Paeth) {
    // Widened within each 128-bit lane and packed back within it, so the
    // bytes keep their places.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i left = load(row + i - distance);
    const __m256i up = load(above + i);
    const __m256i upperLeft = load(above + i - distance);
    const __m256i low = paethWide(_mm256_unpacklo_epi8(left, zero), _mm256_unpacklo_epi8(up, zero),
                                  _mm256_unpacklo_epi8(upperLeft, zero));
    const __m256i high = paethWide(_mm256_unpackhi_epi8(left, zero), _mm256_unpackhi_epi8(up, zero),
                                   _mm256_unpackhi_epi8(upperLeft, zero));
    return _mm256_packus_epi16(low, high);
  }
}

}  // namespace

template <FilterType type>
ZIP2APNG_TARGET_AVX2 uint64_t FilterAvx2(const uint8_t* row, const uint8_t* above, size_t bytes,
                                         size_t distance, uint8_t* out) {
  const size_t head = std::min(distance, bytes);
  uint64_t cost = filter_steps::FilterSpan<type>(row, above, 0, head, distance, out);
  // Four sums of the magnitudes, each of 8 bytes a step.
  __m256i sums = _mm256_setzero_si256();
  size_t i = head;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i filtered =
        _mm256_sub_epi8(load(row + i), predictors<type>(row, above, i, distance));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), filtered);
    sums =
        _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_abs_epi8(filtered), _mm256_setzero_si256()));
  }
  const __m128i pairs =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  cost += static_cast<uint64_t>(_mm_cvtsi128_si64(pairs)) +
          static_cast<uint64_t>(_mm_extract_epi64(pairs, 1));
  return cost + filter_steps::FilterSpan<type>(row, above, i, bytes, distance, out);
}

template uint64_t FilterAvx2<FilterType::None>(const uint8_t*, const uint8_t*, size_t, size_t,
                                               uint8_t*);
template uint64_t FilterAvx2<FilterType::Sub>(const uint8_t*, const uint8_t*, size_t, size_t,
                                              uint8_t*);
template uint64_t FilterAvx2<FilterType::Up>(const uint8_t*, const uint8_t*, size_t, size_t,
                                             uint8_t*);
template uint64_t FilterAvx2<FilterType::Average>(const uint8_t*, const uint8_t*, size_t, size_t,
                                                  uint8_t*);
template uint64_t FilterAvx2<FilterType::Paeth>(const uint8_t*, const uint8_t*, size_t, size_t,
                                                uint8_t*);

}  // namespace zip2apng::apng_writer
#endif
