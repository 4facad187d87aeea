#include "platform/jpeg_decoder/idct.h"

#include <algorithm>
#include <cmath>

namespace jpeg_decoder {
namespace {

// The Loeffler-Ligtenberg-Moschytz factorisation of the 8-point IDCT with
// constants scaled by 2^13. The first pass keeps two extra fraction bits; the
// second removes them together with the 2D transform's factor of 8.
constexpr int constBits = 13;
constexpr int pass1Bits = 2;
constexpr int pass1Shift = constBits - pass1Bits;
constexpr int pass2Shift = constBits + pass1Bits + 3;

constexpr uint32_t fix(double x) {
  return static_cast<uint32_t>(static_cast<int32_t>(x * (1 << constBits) + 0.5));
}
// sqrt(2) times sums and differences of cos(k*pi/16), as the factorisation needs.
constexpr uint32_t c0_298631336 = fix(0.298631336);
constexpr uint32_t c0_390180644 = fix(0.390180644);
constexpr uint32_t c0_541196100 = fix(0.541196100);
constexpr uint32_t c0_765366865 = fix(0.765366865);
constexpr uint32_t c0_899976223 = fix(0.899976223);
constexpr uint32_t c1_175875602 = fix(1.175875602);
constexpr uint32_t c1_501321110 = fix(1.501321110);
constexpr uint32_t c1_847759065 = fix(1.847759065);
constexpr uint32_t c1_961570560 = fix(1.961570560);
constexpr uint32_t c2_053119869 = fix(2.053119869);
constexpr uint32_t c2_562915447 = fix(2.562915447);
constexpr uint32_t c3_072711026 = fix(3.072711026);

// Rounding arithmetic shift of a wrapped 32-bit value.
inline uint32_t descale(uint32_t x, int shift) {
  return static_cast<uint32_t>(static_cast<int32_t>(x + (1u << (shift - 1))) >> shift);
}

// One 8-point transform on unsigned (wrapping) values; `out[i]` is scaled by 2^13.
struct Outputs {
  uint32_t o[8];
};
inline Outputs transform(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3, uint32_t x4,
                         uint32_t x5, uint32_t x6, uint32_t x7) {
  // Even part: rotation of x2, x6 and the butterfly of x0, x4.
  const uint32_t z1 = (x2 + x6) * c0_541196100;
  const uint32_t e2 = z1 - x6 * c1_847759065;
  const uint32_t e3 = z1 + x2 * c0_765366865;
  const uint32_t e0 = (x0 + x4) << constBits;
  const uint32_t e1 = (x0 - x4) << constBits;
  const uint32_t t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;

  // Odd part: x7, x5, x3, x1 through the shared rotation by c1_175875602.
  const uint32_t s1 = x7 + x1, s2 = x5 + x3, s3 = x7 + x3, s4 = x5 + x1;
  const uint32_t z5 = (s3 + s4) * c1_175875602;
  const uint32_t m1 = 0u - s1 * c0_899976223;
  const uint32_t m2 = 0u - s2 * c2_562915447;
  const uint32_t m3 = z5 - s3 * c1_961570560;
  const uint32_t m4 = z5 - s4 * c0_390180644;
  const uint32_t o0 = x7 * c0_298631336 + m1 + m3;
  const uint32_t o1 = x5 * c2_053119869 + m2 + m4;
  const uint32_t o2 = x3 * c3_072711026 + m2 + m3;
  const uint32_t o3 = x1 * c1_501321110 + m1 + m4;

  return {{t10 + o3, t11 + o2, t12 + o1, t13 + o0, t13 - o0, t12 - o1, t11 - o2, t10 - o3}};
}

// Columns: lane c reads coefficient column c; the results go transposed into
// `ws` (ws[c * 8 + r] is row r of column c), so the row pass reads lanes again.
inline void columnPass(const int16_t* in, const uint16_t* q, uint32_t* ws) {
  for (int c = 0; c < 8; ++c) {
    uint32_t x[8];
    for (int k = 0; k < 8; ++k) {
      x[k] = static_cast<uint32_t>(static_cast<int32_t>(in[k * 8 + c]) * static_cast<int32_t>(q[k * 8 + c]));
    }
    const Outputs t = transform(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
    for (int r = 0; r < 8; ++r) ws[c * 8 + r] = descale(t.o[r], pass1Shift);
  }
}

// Rows: lane r reads ws[k * 8 + r], the k-th horizontal frequency of row r.
inline void rowPass(const uint32_t* ws, int32_t* out) {
  for (int r = 0; r < 8; ++r) {
    const Outputs t = transform(ws[0 * 8 + r], ws[1 * 8 + r], ws[2 * 8 + r], ws[3 * 8 + r],
                                ws[4 * 8 + r], ws[5 * 8 + r], ws[6 * 8 + r], ws[7 * 8 + r]);
    for (int c = 0; c < 8; ++c) out[r * 8 + c] = static_cast<int32_t>(descale(t.o[c], pass2Shift));
  }
}

// The passes run eight 32-bit lanes at a time; with AVX2 that is one register,
// so the block functions also come in an AVX2 build chosen at load time.
#define JPEG_IDCT_CLONES __attribute__((target_clones("avx2", "default")))

}  // namespace

JPEG_IDCT_CLONES void InverseDct(const int16_t* coefficients, const uint16_t* quant, int32_t* samples) {
  alignas(32) uint32_t ws[64];
  columnPass(coefficients, quant, ws);
  rowPass(ws, samples);
}

JPEG_IDCT_CLONES void InverseDctToBytes(const int16_t* coefficients, const uint16_t* quant, uint8_t* out,
                                        size_t stride) {
  alignas(32) uint32_t ws[64];
  alignas(32) int32_t samples[64];
  columnPass(coefficients, quant, ws);
  rowPass(ws, samples);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      out[r * stride + c] = static_cast<uint8_t>(std::clamp(samples[r * 8 + c] + 128, 0, 255));
    }
  }
}

uint8_t DcOnlySample(int16_t dc, uint16_t quant) {
  // The same arithmetic as the two passes applied to a lone DC coefficient.
  const uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(dc) * static_cast<int32_t>(quant));
  const uint32_t column = descale(x << constBits, pass1Shift);
  const int32_t sample = static_cast<int32_t>(descale(column << constBits, pass2Shift));
  return static_cast<uint8_t>(std::clamp(sample + 128, 0, 255));
}

}  // namespace jpeg_decoder
