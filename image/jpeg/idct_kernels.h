// The inverse DCT's passes, shared by the portable versions (idct.cpp) and
// the x86 ones (idct_x86.cpp): always inlined, so that each version is these
// passes compiled for its own instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/cpu_features.h"

namespace zip2apng::image::jpeg::idct {

// The Loeffler-Ligtenberg-Moschytz factorisation of the 8-point IDCT with
// constants scaled by 2^13. The first pass keeps two extra fraction bits; the
// second removes them together with the 2D transform's factor of 8.
constexpr int constBits = 13;
constexpr int pass1Bits = 2;
constexpr int pass1Shift = constBits - pass1Bits;
constexpr int pass2Shift = constBits + pass1Bits + 3;

// Every constant is positive, where adding a half and truncating rounds to the
// nearest (std::lround is not constexpr).
constexpr uint32_t Fix(double x) {
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): positive arguments only, see above
  return static_cast<uint32_t>(static_cast<int32_t>(x * (1 << constBits) + 0.5));
}
// sqrt(2) times sums and differences of cos(k*pi/16), as the factorisation needs.
constexpr uint32_t c0_298631336 = Fix(0.298631336);
constexpr uint32_t c0_390180644 = Fix(0.390180644);
constexpr uint32_t c0_541196100 = Fix(0.541196100);
constexpr uint32_t c0_765366865 = Fix(0.765366865);
constexpr uint32_t c0_899976223 = Fix(0.899976223);
constexpr uint32_t c1_175875602 = Fix(1.175875602);
constexpr uint32_t c1_501321110 = Fix(1.501321110);
constexpr uint32_t c1_847759065 = Fix(1.847759065);
constexpr uint32_t c1_961570560 = Fix(1.961570560);
constexpr uint32_t c2_053119869 = Fix(2.053119869);
constexpr uint32_t c2_562915447 = Fix(2.562915447);
constexpr uint32_t c3_072711026 = Fix(3.072711026);

// Eight lanes of unsigned 32-bit arithmetic: wrapping, so corrupt coefficients
// give garbage instead of undefined behaviour. One row or column of a block.
typedef uint32_t Lanes __attribute__((vector_size(32)));
typedef int32_t SignedLanes __attribute__((vector_size(32)));
typedef int16_t Lanes16 __attribute__((vector_size(16)));
typedef uint16_t UnsignedLanes16 __attribute__((vector_size(16)));

// One 8-point transform in every lane, in place: x[k] holds frequency k on
// entry and sample k on return, scaled by 2^13.
[[gnu::always_inline]] inline void Transform(Lanes* x) {
  // Even part: rotation of x2, x6 and the butterfly of x0, x4.
  const Lanes z1 = (x[2] + x[6]) * c0_541196100;
  const Lanes e2 = z1 - x[6] * c1_847759065;
  const Lanes e3 = z1 + x[2] * c0_765366865;
  const Lanes e0 = (x[0] + x[4]) << constBits;
  const Lanes e1 = (x[0] - x[4]) << constBits;
  const Lanes t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;

  // Odd part: x7, x5, x3, x1 through the shared rotation by c1_175875602.
  const Lanes s1 = x[7] + x[1], s2 = x[5] + x[3], s3 = x[7] + x[3], s4 = x[5] + x[1];
  const Lanes z5 = (s3 + s4) * c1_175875602;
  const Lanes m1 = 0u - s1 * c0_899976223;
  const Lanes m2 = 0u - s2 * c2_562915447;
  const Lanes m3 = z5 - s3 * c1_961570560;
  const Lanes m4 = z5 - s4 * c0_390180644;
  const Lanes o0 = x[7] * c0_298631336 + m1 + m3;
  const Lanes o1 = x[5] * c2_053119869 + m2 + m4;
  const Lanes o2 = x[3] * c3_072711026 + m2 + m3;
  const Lanes o3 = x[1] * c1_501321110 + m1 + m4;

  x[0] = t10 + o3;
  x[7] = t10 - o3;
  x[1] = t11 + o2;
  x[6] = t11 - o2;
  x[2] = t12 + o1;
  x[5] = t12 - o1;
  x[3] = t13 + o0;
  x[4] = t13 - o0;
}

// Rounding arithmetic shift of all eight vectors.
[[gnu::always_inline]] inline void Descale(Lanes* x, int shift) {
  for (int i = 0; i < 8; ++i) {
    x[i] =
        reinterpret_cast<Lanes>(reinterpret_cast<SignedLanes>(x[i] + (1u << (shift - 1))) >> shift);
  }
}

// r[i][j] -> r[j][i] by eight-lane shuffles, single instructions in the AVX2
// build and a few in the SSE2 one: the x86 versions' transpose.
[[gnu::always_inline]] inline void TransposeByShuffles(Lanes* r) {
  Lanes a[8], b[8];
  for (int i = 0; i < 8; i += 2) {
    a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int i = 0; i < 8; i += 4) {
    b[i] = __builtin_shufflevector(a[i], a[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    b[i + 1] = __builtin_shufflevector(a[i], a[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    b[i + 2] = __builtin_shufflevector(a[i + 1], a[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    b[i + 3] = __builtin_shufflevector(a[i + 1], a[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = __builtin_shufflevector(b[i], b[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[i + 4] = __builtin_shufflevector(b[i], b[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Four lanes, half a row: a 128-bit register on every target with vectors.
typedef uint32_t HalfLanes __attribute__((vector_size(16)));

// The 4x4 transpose of rows a, b, c and d: four-lane shuffles, single
// instructions (zip1, zip2 on NEON) wherever vectors are 128 bits.
[[gnu::always_inline]] inline void Transpose4(HalfLanes& a, HalfLanes& b, HalfLanes& c,
                                              HalfLanes& d) {
  const HalfLanes ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const HalfLanes ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const HalfLanes cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const HalfLanes cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
  c = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// r[i][j] -> r[j][i], as four 4x4 blocks of 128-bit half rows: each block is
// transposed in place, and the two off the diagonal trade places. The halves
// are copied out and back, which the compiler does in registers. The portable
// version's transpose: where vectors are 128 bits and no wider build exists
// (NEON), the compiler would move eight-lane shuffles lane by lane through
// integer registers.
[[gnu::always_inline]] inline void TransposeByQuarters(Lanes* r) {
  HalfLanes left[8], right[8];
  for (int i = 0; i < 8; ++i) {
    std::memcpy(&left[i], &r[i], sizeof left[i]);
    std::memcpy(&right[i], reinterpret_cast<const uint8_t*>(&r[i]) + sizeof left[i],
                sizeof right[i]);
  }
  Transpose4(left[0], left[1], left[2], left[3]);
  Transpose4(right[0], right[1], right[2], right[3]);
  Transpose4(left[4], left[5], left[6], left[7]);
  Transpose4(right[4], right[5], right[6], right[7]);
  for (int i = 0; i < 4; ++i) {
    const HalfLanes rows[4] = {left[i], left[i + 4], right[i], right[i + 4]};
    std::memcpy(&r[i], &rows[0], sizeof r[i]);
    std::memcpy(&r[i + 4], &rows[2], sizeof r[i + 4]);
  }
}

// Both passes, the rows turned by `transpose`; on return x[r] holds spatial
// row r, rounded, not level-shifted.
template <void (*transpose)(Lanes*)>
[[gnu::always_inline]] inline void Transform2d(const int16_t* coefficients, const uint16_t* quant,
                                               Lanes* x) {
  for (size_t k = 0; k < 8; ++k) {
    Lanes16 c;
    UnsignedLanes16 q;
    std::memcpy(&c, coefficients + 8 * k, sizeof c);
    std::memcpy(&q, quant + 8 * k, sizeof q);
    x[k] = reinterpret_cast<Lanes>(__builtin_convertvector(c, SignedLanes)) *
           __builtin_convertvector(q, Lanes);
  }
  // Columns first (lane c is column c), then rows (after the transpose lane r is row r).
  Transform(x);
  Descale(x, pass1Shift);
  transpose(x);
  Transform(x);
  Descale(x, pass2Shift);
  transpose(x);
}

#if ZIP2APNG_X86_KERNELS
void InverseDctSse2(const int16_t* coefficients, const uint16_t* quant, int32_t* samples);
void InverseDctAvx2(const int16_t* coefficients, const uint16_t* quant, int32_t* samples);
void InverseDctToBytesSse2(const int16_t* coefficients, const uint16_t* quant, uint8_t* out,
                           size_t stride);
void InverseDctToBytesAvx2(const int16_t* coefficients, const uint16_t* quant, uint8_t* out,
                           size_t stride);
#endif

}  // namespace zip2apng::image::jpeg::idct
