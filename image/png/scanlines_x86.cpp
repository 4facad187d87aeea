// The SSE2, SSSE3 and AVX2 versions of the row kernels (scanlines_kernels.h),
// each function built for its instruction set; scanlines.cpp lists them as
// candidates beside the portable versions, which they fall back on for the
// filters and tails they leave alone.
#include "base/cpu_features.h"

#if ZIP2APNG_X86_KERNELS
#include <immintrin.h>

#include <cstring>

#include "image/png/scanlines_kernels.h"

namespace zip2apng::image::png::scanlines {

namespace {

// Rows of 3-byte pixels (8-bit RGB, interlaced or with a colour key) in SSE2:
// one pixel in the low lanes of a vector. The three bytes are put together in
// a register: copied through memory they would stall the 4-byte load after
// them.
inline __m128i loadRgb(const uint8_t* p) {
  const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

inline void storeRgb(uint8_t* p, __m128i pixel) {
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(pixel));
  std::memcpy(p, &v, 3);
}

// Sub: four pixels a step by a prefix sum across the vector, plus the last
// pixel of the step before, repeated in every pixel's place.
template <size_t bpp>
ZIP2APNG_TARGET_SSE2 void unfilterSubSse2(const uint8_t* filtered, uint8_t* out, size_t rowBytes) {
  const __m128i pixelMask = _mm_cvtsi32_si128(bpp == 4 ? -1 : 0xffffff);
  __m128i carry = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= rowBytes; i += 4 * bpp) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, bpp));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * bpp));
    x = _mm_add_epi8(x, carry);
    // Bytes past the fourth pixel are written again by the next step.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    carry = _mm_and_si128(_mm_srli_si128(x, 3 * bpp), pixelMask);
    carry = _mm_or_si128(carry, _mm_slli_si128(carry, bpp));
    carry = _mm_or_si128(carry, _mm_slli_si128(carry, 2 * bpp));
  }
  uint8_t left[bpp] = {};
  if (i > 0) std::memcpy(left, out + i - bpp, bpp);
  for (; i < rowBytes; i += bpp)
    for (size_t k = 0; k < bpp; ++k)
      out[i + k] = left[k] = static_cast<uint8_t>(filtered[i + k] + left[k]);
}

// Average and Paeth: one pixel at a time in 16-bit lanes.
ZIP2APNG_TARGET_SSE2 void unfilterAverageRgbSse2(const uint8_t* filtered, const uint8_t* previous,
                                                 uint8_t* out, size_t rowBytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i left = zero;
  for (size_t i = 0; i < rowBytes; i += 3) {
    const __m128i b = _mm_unpacklo_epi8(loadRgb(previous + i), zero);
    const __m128i d = _mm_unpacklo_epi8(loadRgb(filtered + i), zero);
    left = _mm_and_si128(_mm_add_epi16(d, _mm_srli_epi16(_mm_add_epi16(left, b), 1)), low);
    storeRgb(out + i, _mm_packus_epi16(left, left));
  }
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i select16(__m128i mask, __m128i ifSet, __m128i otherwise) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

ZIP2APNG_TARGET_SSE2 void unfilterPaethRgbSse2(const uint8_t* filtered, const uint8_t* previous,
                                               uint8_t* out, size_t rowBytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < rowBytes; i += 3) {
    const __m128i b = _mm_unpacklo_epi8(loadRgb(previous + i), zero);
    const __m128i d = _mm_unpacklo_epi8(loadRgb(filtered + i), zero);
    const __m128i toA = abs16(_mm_sub_epi16(b, c));
    const __m128i toB = abs16(_mm_sub_epi16(a, c));
    const __m128i toC = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    const __m128i nearest = _mm_min_epi16(toA, _mm_min_epi16(toB, toC));
    // Ties go to the left neighbour, then to the one above.
    const __m128i predictor =
        select16(_mm_cmpeq_epi16(toA, nearest), a, select16(_mm_cmpeq_epi16(toB, nearest), b, c));
    a = _mm_and_si128(_mm_add_epi16(d, predictor), low);
    c = b;
    storeRgb(out + i, _mm_packus_epi16(a, a));
  }
}

}  // namespace

// Filters 1, 3 and 4 at a distance of 3 bytes.
ZIP2APNG_TARGET_SSE2 void UnfilterRgbSse2(uint8_t filterType, const uint8_t* filtered,
                                          const uint8_t* previous, uint8_t* out, size_t rowBytes) {
  switch (filterType) {
    case 1:
      return unfilterSubSse2<3>(filtered, out, rowBytes);
    case 3:
      return unfilterAverageRgbSse2(filtered, previous, out, rowBytes);
    default:
      return unfilterPaethRgbSse2(filtered, previous, out, rowBytes);
  }
}

namespace {

// Four pixels' twelve bytes, from the front of a vector, spread to four bytes
// each, the fourth 0; and the fourth byte of each four, to make it 255.
#define ZIP2APNG_SPREAD_PIXELS 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1
#define ZIP2APNG_ALPHA_BYTES 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1

ZIP2APNG_TARGET_SSSE3 inline __m128i spread(__m128i colour) {
  return _mm_shuffle_epi8(colour, _mm_setr_epi8(ZIP2APNG_SPREAD_PIXELS));
}

inline __m128i alphaBytes() { return _mm_setr_epi8(ZIP2APNG_ALPHA_BYTES); }

// Sixteen pixels' 48 bytes from three loads of exactly those bytes, spread to
// four vectors of four pixels, their fourth bytes 0.
struct SixteenPixels {
  __m128i quarter[4];
};

ZIP2APNG_TARGET_SSSE3 inline SixteenPixels spreadSixteen(const uint8_t* in) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
  return {{spread(v0), spread(_mm_alignr_epi8(v1, v0, 12)), spread(_mm_alignr_epi8(v2, v1, 8)),
           spread(_mm_srli_si128(v2, 4))}};
}

}  // namespace

ZIP2APNG_TARGET_SSSE3 void AddAlphaSsse3(const uint8_t* rgb, size_t pixels, uint8_t* rgba) {
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const SixteenPixels colour = spreadSixteen(rgb + 3 * i);
    auto* out = reinterpret_cast<__m128i*>(rgba + 4 * i);
    for (size_t q = 0; q < 4; ++q)
      _mm_storeu_si128(out + q, _mm_or_si128(colour.quarter[q], alphaBytes()));
  }
  AddAlphaPortable(rgb + 3 * i, pixels - i, rgba + 4 * i);
}

// Eight pixels a step, four in each 128-bit lane, from two loads of 16 bytes at
// 12 bytes' distance. The second reads 4 bytes past the step's 24, so a step
// runs only while the row holds them, at least 10 pixels from its end.
ZIP2APNG_TARGET_AVX2 void AddAlphaAvx2(const uint8_t* rgb, size_t pixels, uint8_t* rgba) {
  const __m256i spread = _mm256_setr_epi8(ZIP2APNG_SPREAD_PIXELS, ZIP2APNG_SPREAD_PIXELS);
  const __m256i alpha = _mm256_setr_epi8(ZIP2APNG_ALPHA_BYTES, ZIP2APNG_ALPHA_BYTES);
  size_t i = 0;
  for (; i + 10 <= pixels; i += 8) {
    const uint8_t* in = rgb + 3 * i;
    const __m256i colour = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 12),
                                               reinterpret_cast<const __m128i*>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba + 4 * i),
                        _mm256_or_si256(_mm256_shuffle_epi8(colour, spread), alpha));
  }
  AddAlphaSsse3(rgb + 3 * i, pixels - i, rgba + 4 * i);
}

namespace {

// Up: the stored bytes spread with a zero fourth byte plus the row above,
// whose alpha byte then stays what it was; made 255 for the first row's zeros.
ZIP2APNG_TARGET_SSSE3 void unfilterUpRgb8Ssse3(const uint8_t* filtered, const uint8_t* above,
                                               uint8_t* rgba, size_t pixels) {
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const SixteenPixels colour = spreadSixteen(filtered + 3 * i);
    const auto* up = reinterpret_cast<const __m128i*>(above + 4 * i);
    auto* out = reinterpret_cast<__m128i*>(rgba + 4 * i);
    for (size_t q = 0; q < 4; ++q) {
      const __m128i sum = _mm_add_epi8(colour.quarter[q], _mm_loadu_si128(up + q));
      _mm_storeu_si128(out + q, _mm_or_si128(sum, alphaBytes()));
    }
  }
  UnfilterRgb8Portable(2, filtered + 3 * i, above + 4 * i, rgba + 4 * i, pixels - i);
}

inline __m128i loadRgba(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

// The kernels below with a left neighbour serve RGB 8 rows (`storedBpp` 3),
// whose pixels gain alpha 255, and RGBA 8 rows (4), whose pixels keep their
// bytes; both read the row above as Rgba8.
//
// A stored pixel in the low lanes of a vector. Of RGB 8, the fourth lane is
// the next pixel's first byte; the row's last pixel, whose fourth byte may lie
// past the data, is put together byte by byte with a zero there.
template <size_t storedBpp>
inline __m128i storedPixel(const uint8_t* filtered, size_t i, size_t pixels) {
  if constexpr (storedBpp == 4) {
    return loadRgba(filtered + 4 * i);
  } else {
    const uint8_t* p = filtered + 3 * i;
    uint32_t v;
    if (i + 1 < pixels)
      std::memcpy(&v, p, 4);
    else
      v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return _mm_cvtsi32_si128(static_cast<int>(v));
  }
}

// The alpha byte 255 of pixels made from RGB 8, whatever its lane held.
template <size_t storedBpp>
constexpr uint32_t madeAlpha = storedBpp == 3 ? 0xff000000u : 0;

// Stores the low pixel, with alpha 255 if it was made from RGB 8.
template <size_t storedBpp>
inline void storeResult(uint8_t* p, __m128i pixel) {
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(pixel)) | madeAlpha<storedBpp>;
  std::memcpy(p, &v, 4);
}

// Sub: a prefix sum over each vector of four spread pixels, plus the sum of
// all pixels before it, which carries 255 in its alpha lanes. That carry
// gains each vector's total with one add, so the next vector waits on
// nothing longer.
ZIP2APNG_TARGET_SSSE3 void unfilterSubRgb8Ssse3(const uint8_t* filtered, uint8_t* rgba,
                                                size_t pixels) {
  __m128i carry = _mm_set1_epi32(static_cast<int>(0xff000000u));
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const SixteenPixels colour = spreadSixteen(filtered + 3 * i);
    auto* out = reinterpret_cast<__m128i*>(rgba + 4 * i);
    for (size_t q = 0; q < 4; ++q) {
      __m128i x = colour.quarter[q];
      x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
      _mm_storeu_si128(out + q, _mm_add_epi8(x, carry));
      carry = _mm_add_epi8(carry, _mm_shuffle_epi32(x, 0xff));
    }
  }
  for (; i < pixels; ++i) {
    carry = _mm_add_epi8(carry, storedPixel<3>(filtered, i, pixels));
    storeResult<3>(rgba + 4 * i, carry);
  }
}

// Average: one pixel at a time, each byte in its own lane (an RGB 8 row's
// alpha lane computed alongside and replaced at the store). The lanes hold
// the complement ~x of each value x: a rounding-up average of complements is
// the complement of the rounded-down average, so that
//   ~left' = ~(d + floor((left + b) / 2)) = avg(~left, ~b) - d
// costs the pixel after it two steps, pavgb and psubb.
template <size_t storedBpp>
ZIP2APNG_TARGET_SSSE3 void unfilterAverageSsse3(const uint8_t* filtered, const uint8_t* above,
                                                uint8_t* out, size_t pixels) {
  const __m128i ones = _mm_set1_epi8(-1);
  __m128i notLeft = ones;
  for (size_t i = 0; i < pixels; ++i) {
    const __m128i notAbove = _mm_xor_si128(loadRgba(above + 4 * i), ones);
    notLeft =
        _mm_sub_epi8(_mm_avg_epu8(notLeft, notAbove), storedPixel<storedBpp>(filtered, i, pixels));
    const uint32_t value =
        ~static_cast<uint32_t>(_mm_cvtsi128_si32(notLeft)) | madeAlpha<storedBpp>;
    std::memcpy(out + 4 * i, &value, 4);
  }
}

// Paeth: one pixel at a time in 16-bit lanes whose high bytes stay 0, so that
// the stored byte plus the predictor wraps in the low byte by a byte add.
// With s the sign of above - upper left, m its size and sa = s * (left -
// upper left), the distances to the predictor's candidates are m (to left),
// |sa| (to above) and |sa + m| (to upper left): left is chosen unless
// -2m < sa < m; then above, unless sa < -(m >> 1). Everything but s * left
// is known before the pixel to the left, which then costs the next pixel
// only the sign, three compares and the choice.
struct PaethBounds {
  __m128i sign;       // above - upper left, whose sign multiplies left
  __m128i aboveFrom;  // left is not chosen where s * left lies in (aboveFrom, aboveTo)
  __m128i aboveTo;
  __m128i upperLeftBelow;  // of those, upper left where s * left lies below this
};

ZIP2APNG_TARGET_SSSE3 inline PaethBounds paethBounds(__m128i above, __m128i upperLeft) {
  const __m128i difference = _mm_sub_epi16(above, upperLeft);
  const __m128i size = _mm_abs_epi16(difference);
  const __m128i signedUpperLeft = _mm_sign_epi16(upperLeft, difference);
  return {difference, _mm_sub_epi16(signedUpperLeft, _mm_add_epi16(size, size)),
          _mm_add_epi16(signedUpperLeft, size),
          _mm_sub_epi16(signedUpperLeft, _mm_srli_epi16(size, 1))};
}

template <size_t storedBpp>
ZIP2APNG_TARGET_SSSE3 void unfilterPaethSsse3(const uint8_t* filtered, const uint8_t* above,
                                              uint8_t* out, size_t pixels) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < pixels; ++i) {
    const __m128i b = _mm_unpacklo_epi8(loadRgba(above + 4 * i), zero);
    const __m128i d = _mm_unpacklo_epi8(storedPixel<storedBpp>(filtered, i, pixels), zero);
    const PaethBounds bounds = paethBounds(b, c);
    const __m128i signedLeft = _mm_sign_epi16(a, bounds.sign);
    const __m128i notLeft = _mm_and_si128(_mm_cmpgt_epi16(signedLeft, bounds.aboveFrom),
                                          _mm_cmpgt_epi16(bounds.aboveTo, signedLeft));
    const __m128i upperLeft = _mm_cmpgt_epi16(bounds.upperLeftBelow, signedLeft);
    a = _mm_add_epi8(d, select16(notLeft, select16(upperLeft, c, b), a));
    c = b;
    storeResult<storedBpp>(out + 4 * i, _mm_packus_epi16(a, a));
  }
}

}  // namespace

ZIP2APNG_TARGET_SSSE3 void UnfilterRgb8Ssse3(uint8_t filterType, const uint8_t* filtered,
                                             const uint8_t* above, uint8_t* rgba, size_t pixels) {
  switch (filterType) {
    case 0:
      return AddAlphaSsse3(filtered, pixels, rgba);
    case 1:
      return unfilterSubRgb8Ssse3(filtered, rgba, pixels);
    case 2:
      return unfilterUpRgb8Ssse3(filtered, above, rgba, pixels);
    case 3:
      return unfilterAverageSsse3<3>(filtered, above, rgba, pixels);
    default:
      return unfilterPaethSsse3<3>(filtered, above, rgba, pixels);
  }
}

// Sub is SSE2's prefix sum over four pixels, Up the compiler's vectors.
ZIP2APNG_TARGET_SSSE3 void UnfilterRgba8Ssse3(uint8_t filterType, const uint8_t* filtered,
                                              const uint8_t* above, uint8_t* out, size_t pixels) {
  switch (filterType) {
    case 1:
      return unfilterSubSse2<4>(filtered, out, 4 * pixels);
    case 3:
      return unfilterAverageSsse3<4>(filtered, above, out, pixels);
    case 4:
      return unfilterPaethSsse3<4>(filtered, above, out, pixels);
    default:
      return UnfilterRgba8Portable(filterType, filtered, above, out, pixels);
  }
}

namespace {

// Up, eight pixels a step as AddAlphaAvx2 spreads them.
ZIP2APNG_TARGET_AVX2 void unfilterUpRgb8Avx2(const uint8_t* filtered, const uint8_t* above,
                                             uint8_t* rgba, size_t pixels) {
  const __m256i spreadPixels = _mm256_setr_epi8(ZIP2APNG_SPREAD_PIXELS, ZIP2APNG_SPREAD_PIXELS);
  const __m256i alpha = _mm256_setr_epi8(ZIP2APNG_ALPHA_BYTES, ZIP2APNG_ALPHA_BYTES);
  size_t i = 0;
  for (; i + 10 <= pixels; i += 8) {
    const uint8_t* in = filtered + 3 * i;
    const __m256i colour = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 12),
                                               reinterpret_cast<const __m128i*>(in));
    const __m256i up = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 4 * i));
    const __m256i sum = _mm256_add_epi8(_mm256_shuffle_epi8(colour, spreadPixels), up);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rgba + 4 * i), _mm256_or_si256(sum, alpha));
  }
  unfilterUpRgb8Ssse3(filtered + 3 * i, above + 4 * i, rgba + 4 * i, pixels - i);
}

// Paeth in AVX2. A pixel's stored byte plus each candidate is worked out
// ahead, so that the pixel after it waits only on the choice between them:
// the sign, a compare, an and and a blend.
ZIP2APNG_TARGET_AVX2 inline __m128i paethAvx2(__m128i left, __m128i stored, __m128i storedPlusAbove,
                                              __m128i storedPlusUpperLeft,
                                              const PaethBounds& bounds) {
  const __m128i signedLeft = _mm_sign_epi16(left, bounds.sign);
  const __m128i notLeft = _mm_and_si128(_mm_cmpgt_epi16(signedLeft, bounds.aboveFrom),
                                        _mm_cmpgt_epi16(bounds.aboveTo, signedLeft));
  const __m128i upperLeft = _mm_cmpgt_epi16(bounds.upperLeftBelow, signedLeft);
  return _mm_blendv_epi8(_mm_add_epi8(stored, left),
                         _mm_blendv_epi8(storedPlusAbove, storedPlusUpperLeft, upperLeft), notLeft);
}

inline __m128i highHalf(__m128i x) { return _mm_unpackhi_epi64(x, x); }

// Two stored pixels in 16-bit lanes from one 8-byte load. Of RGB 8 that reads
// 2 bytes past them, so a step runs only while the row holds them.
template <size_t storedBpp>
constexpr size_t pixelsReadForTwo = storedBpp == 3 ? 3 : 2;

template <size_t storedBpp>
ZIP2APNG_TARGET_AVX2 inline __m128i twoStoredPixels(const uint8_t* filtered, size_t i) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(filtered + storedBpp * i));
  if constexpr (storedBpp == 4)
    return _mm_cvtepu8_epi16(bytes);
  else
    return _mm_shuffle_epi8(
        bytes, _mm_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 3, -1, 4, -1, 5, -1, -1, -1));
}

// Two pixels a step: their loads, bounds and sums side by side in the halves
// of a vector, the second pixel's then moved to the low half for its choice.
template <size_t storedBpp>
ZIP2APNG_TARGET_AVX2 void unfilterPaethAvx2(const uint8_t* filtered, const uint8_t* above,
                                            uint8_t* out, size_t pixels) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(madeAlpha<storedBpp>));
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, lastAbove = zero;
  size_t i = 0;
  for (; i + pixelsReadForTwo<storedBpp> <= pixels; i += 2) {
    const __m128i b =
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(above + 4 * i)));
    const __m128i c = _mm_alignr_epi8(b, lastAbove, 8);
    const __m128i d = twoStoredPixels<storedBpp>(filtered, i);
    lastAbove = b;
    const PaethBounds bounds = paethBounds(b, c);
    const __m128i db = _mm_add_epi8(d, b), dc = _mm_add_epi8(d, c);
    const __m128i first = paethAvx2(a, d, db, dc, bounds);
    a = paethAvx2(first, highHalf(d), highHalf(db), highHalf(dc),
                  {highHalf(bounds.sign), highHalf(bounds.aboveFrom), highHalf(bounds.aboveTo),
                   highHalf(bounds.upperLeftBelow)});
    const __m128i both = _mm_packus_epi16(_mm_unpacklo_epi64(first, a), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm_or_si128(both, alpha));
  }
  __m128i c = highHalf(lastAbove);
  for (; i < pixels; ++i) {
    const __m128i b = _mm_cvtepu8_epi16(loadRgba(above + 4 * i));
    const __m128i d = _mm_cvtepu8_epi16(storedPixel<storedBpp>(filtered, i, pixels));
    a = paethAvx2(a, d, _mm_add_epi8(d, b), _mm_add_epi8(d, c), paethBounds(b, c));
    c = b;
    storeResult<storedBpp>(out + 4 * i, _mm_packus_epi16(a, a));
  }
}

}  // namespace

ZIP2APNG_TARGET_AVX2 void UnfilterRgb8Avx2(uint8_t filterType, const uint8_t* filtered,
                                           const uint8_t* above, uint8_t* rgba, size_t pixels) {
  switch (filterType) {
    case 0:
      return AddAlphaAvx2(filtered, pixels, rgba);
    case 2:
      return unfilterUpRgb8Avx2(filtered, above, rgba, pixels);
    case 4:
      return unfilterPaethAvx2<3>(filtered, above, rgba, pixels);
    default:
      return UnfilterRgb8Ssse3(filterType, filtered, above, rgba, pixels);
  }
}

ZIP2APNG_TARGET_AVX2 void UnfilterRgba8Avx2(uint8_t filterType, const uint8_t* filtered,
                                            const uint8_t* above, uint8_t* out, size_t pixels) {
  if (filterType == 4) return unfilterPaethAvx2<4>(filtered, above, out, pixels);
  UnfilterRgba8Ssse3(filterType, filtered, above, out, pixels);
}

}  // namespace zip2apng::image::png::scanlines
#endif
