// The x86 versions of the writer's kernels (apng_writer/row_kernels.h), each
// built for its instruction set; the table runs one only where the processor
// has that set.
#include "apng_writer/row_kernels.h"

#if ZIP2APNG_X86_KERNELS
#include <immintrin.h>

#include "apng_writer/colour_blocks.h"

namespace zip2apng::apng_writer {
namespace {

// Within each 16 bytes of four pixels: their colour bytes to the front, zeros
// behind them.
#define ZIP2APNG_COLOUR_BYTES_FIRST 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1

// Four pixels' colour bytes, zeros behind them.
ZIP2APNG_TARGET_SSSE3 inline __m128i colourBytesFirst(const uint8_t* rgba) {
  const __m128i colourFirst = _mm_setr_epi8(ZIP2APNG_COLOUR_BYTES_FIRST);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba)), colourFirst);
}

}  // namespace

// Sixteen pixels a step: four vectors of twelve colour bytes each, joined into
// three full stores.
ZIP2APNG_TARGET_SSSE3 void DropAlphaSsse3(const uint8_t* rgba, size_t pixels, uint8_t* rgb) {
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
  DropAlphaPortable(rgba + 4 * i, pixels - i, rgb + 3 * i);
}

// Eight pixels a step: the colour bytes to the front of each 128-bit lane, the
// two lanes' 12 bytes side by side, stored as 32 bytes of which the last 8 are
// written again by the next step. A step runs only while the row has room for
// all 32, at least 11 pixels from its end.
ZIP2APNG_TARGET_AVX2 void DropAlphaAvx2(const uint8_t* rgba, size_t pixels, uint8_t* rgb) {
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
  DropAlphaSsse3(rgba + 4 * i, pixels - i, rgb + 3 * i);
}
#undef ZIP2APNG_COLOUR_BYTES_FIRST

// The block kernels: the portable bodies, compiled for AVX2's wider lanes and
// 32-bit multiplies.
template <ColourSamples samples>
ZIP2APNG_TARGET_AVX2 void YCbCrBlockAvx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                         size_t count, uint8_t* out) {
  colour_blocks::YCbCrBlock<samples>(luma, cb, cr, count, out);
}
template <ColourSamples samples>
ZIP2APNG_TARGET_AVX2 void CmykBlockAvx2(const uint8_t* cmyk, size_t count, uint8_t* out) {
  colour_blocks::CmykBlock<samples>(cmyk, count, out);
}

template void YCbCrBlockAvx2<ColourSamples::Rgb8>(const uint8_t*, const uint8_t*, const uint8_t*,
                                                  size_t, uint8_t*);
template void YCbCrBlockAvx2<ColourSamples::Rgba8>(const uint8_t*, const uint8_t*, const uint8_t*,
                                                   size_t, uint8_t*);
template void YCbCrBlockAvx2<ColourSamples::Rgb16>(const uint8_t*, const uint8_t*, const uint8_t*,
                                                   size_t, uint8_t*);
template void YCbCrBlockAvx2<ColourSamples::Rgba16>(const uint8_t*, const uint8_t*, const uint8_t*,
                                                    size_t, uint8_t*);
template void CmykBlockAvx2<ColourSamples::Rgb8>(const uint8_t*, size_t, uint8_t*);
template void CmykBlockAvx2<ColourSamples::Rgba8>(const uint8_t*, size_t, uint8_t*);
template void CmykBlockAvx2<ColourSamples::Rgb16>(const uint8_t*, size_t, uint8_t*);
template void CmykBlockAvx2<ColourSamples::Rgba16>(const uint8_t*, size_t, uint8_t*);

}  // namespace zip2apng::apng_writer
#endif
