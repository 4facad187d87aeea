// The x86 versions of the inverse DCT: the passes of idct_kernels.h with
// eight-lane shuffles for the transpose and saturating packs for the bytes,
// compiled once for SSE2 and once for AVX2, where eight 32-bit lanes are one
// register.
#include "base/cpu_features.h"

#if ZIP2APNG_X86_KERNELS
#include <emmintrin.h>

#include <cstring>

#include "image/jpeg/idct_kernels.h"

namespace zip2apng::image::jpeg::idct {
namespace {

[[gnu::always_inline]] inline void toSamples(const int16_t* coefficients, const uint16_t* quant,
                                             int32_t* samples) {
  Lanes rows[8];
  Transform2d<TransposeByShuffles>(coefficients, quant, rows);
  std::memcpy(samples, rows, sizeof rows);
}

// Saturating packs clamp to 0..255 and narrow two rows at a time.
[[gnu::always_inline]] inline void toBytes(const int16_t* coefficients, const uint16_t* quant,
                                           uint8_t* out, size_t stride) {
  Lanes rows[8];
  Transform2d<TransposeByShuffles>(coefficients, quant, rows);
  for (int r = 0; r < 8; r += 2) {
    const SignedLanes a = reinterpret_cast<SignedLanes>(rows[r]) + 128;
    const SignedLanes b = reinterpret_cast<SignedLanes>(rows[r + 1]) + 128;
    const __m128i wordsA =
        _mm_packs_epi32(reinterpret_cast<__m128i>(__builtin_shufflevector(a, a, 0, 1, 2, 3)),
                        reinterpret_cast<__m128i>(__builtin_shufflevector(a, a, 4, 5, 6, 7)));
    const __m128i wordsB =
        _mm_packs_epi32(reinterpret_cast<__m128i>(__builtin_shufflevector(b, b, 0, 1, 2, 3)),
                        reinterpret_cast<__m128i>(__builtin_shufflevector(b, b, 4, 5, 6, 7)));
    const __m128i bytes = _mm_packus_epi16(wordsA, wordsB);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * stride),
                     _mm_unpackhi_epi64(bytes, bytes));
  }
}

}  // namespace

ZIP2APNG_TARGET_SSE2 void InverseDctSse2(const int16_t* coefficients, const uint16_t* quant,
                                         int32_t* samples) {
  toSamples(coefficients, quant, samples);
}

ZIP2APNG_TARGET_AVX2 void InverseDctAvx2(const int16_t* coefficients, const uint16_t* quant,
                                         int32_t* samples) {
  toSamples(coefficients, quant, samples);
}

ZIP2APNG_TARGET_SSE2 void InverseDctToBytesSse2(const int16_t* coefficients, const uint16_t* quant,
                                                uint8_t* out, size_t stride) {
  toBytes(coefficients, quant, out, stride);
}

ZIP2APNG_TARGET_AVX2 void InverseDctToBytesAvx2(const int16_t* coefficients, const uint16_t* quant,
                                                uint8_t* out, size_t stride) {
  toBytes(coefficients, quant, out, stride);
}

}  // namespace zip2apng::image::jpeg::idct
#endif
