#include "apng_writer/row_kernels.h"

#include "base/multiversion.h"

#if ZIP2APNG_HAS_X86_KERNELS
#include <immintrin.h>
#endif

namespace zip2apng::apng_writer {
namespace {

void dropAlphaPortable(const uint8_t* rgba, size_t pixels, uint8_t* rgb) {
  for (size_t i = 0; i < pixels; ++i) {
    rgb[3 * i] = rgba[4 * i];
    rgb[3 * i + 1] = rgba[4 * i + 1];
    rgb[3 * i + 2] = rgba[4 * i + 2];
  }
}

#if ZIP2APNG_HAS_X86_KERNELS
// Within each 16 bytes of four pixels: their colour bytes to the front, zeros
// behind them.
#define ZIP2APNG_COLOUR_BYTES_FIRST 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1

// Four pixels' colour bytes, zeros behind them.
ZIP2APNG_TARGET_SSSE3 inline __m128i colourBytesFirst(const uint8_t* rgba) {
  const __m128i colourFirst = _mm_setr_epi8(ZIP2APNG_COLOUR_BYTES_FIRST);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba)), colourFirst);
}

// Sixteen pixels a step: four vectors of twelve colour bytes each, joined into
// three full stores.
ZIP2APNG_TARGET_SSSE3 void dropAlphaSsse3(const uint8_t* rgba, size_t pixels, uint8_t* rgb) {
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i a = colourBytesFirst(rgba + 4 * i);
    const __m128i b = colourBytesFirst(rgba + 4 * i + 16);
    const __m128i c = colourBytesFirst(rgba + 4 * i + 32);
    const __m128i d = colourBytesFirst(rgba + 4 * i + 48);
    uint8_t* out = rgb + 3 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                     _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  dropAlphaPortable(rgba + 4 * i, pixels - i, rgb + 3 * i);
}

// Eight pixels a step: the colour bytes to the front of each 128-bit lane, the
// two lanes' 12 bytes side by side, stored as 32 bytes of which the last 8 are
// written again by the next step. A step runs only while the row has room for
// all 32, at least 11 pixels from its end.
ZIP2APNG_TARGET_AVX2 void dropAlphaAvx2(const uint8_t* rgba, size_t pixels, uint8_t* rgb) {
  const __m256i colourFirst =
      _mm256_setr_epi8(ZIP2APNG_COLOUR_BYTES_FIRST, ZIP2APNG_COLOUR_BYTES_FIRST);
  const __m256i lanesJoined = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  size_t i = 0;
  for (; i + 11 <= pixels; i += 8) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * i));
    const __m256i colour =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(in, colourFirst), lanesJoined);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgb + 3 * i), colour);
  }
  dropAlphaSsse3(rgba + 4 * i, pixels - i, rgb + 3 * i);
}
#undef ZIP2APNG_COLOUR_BYTES_FIRST
#endif

}  // namespace

std::span<const DropAlphaVersion> DropAlphaVersions() {
  static constexpr DropAlphaVersion portable{"portable", dropAlphaPortable};
#if ZIP2APNG_HAS_X86_KERNELS
  static constexpr DropAlphaVersion all[] = {
      portable, {"ssse3", dropAlphaSsse3}, {"avx2", dropAlphaAvx2}};
  return {all, base::X86KernelVersions()};
#else
  return {&portable, 1};
#endif
}

}  // namespace zip2apng::apng_writer
