// The accurate integer 8x8 inverse DCT: 13-bit fixed-point constants, two
// separable passes over eight lanes each, so the compiler can vectorise both.
// A portable version and x86 ones (SSE2, AVX2), all giving the same samples;
// InverseDct and InverseDctToBytes run the best this processor runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/cpu_features.h"

namespace zip2apng::image::jpeg {

// Dequantises `coefficients` (natural order) by `quant` and transforms them into
// 64 rounded, not level-shifted samples (row-major). Any input is safe: the
// arithmetic wraps instead of overflowing, so corrupt data gives garbage, not UB.
void InverseDct(const int16_t* coefficients, const uint16_t* quant, int32_t* samples);

// The same, level-shifted by 128 and clamped to 0..255, written as 8 rows of 8
// bytes `stride` bytes apart.
void InverseDctToBytes(const int16_t* coefficients, const uint16_t* quant, uint8_t* out,
                       size_t stride);

using InverseDctKernel = void (*)(const int16_t* coefficients, const uint16_t* quant,
                                  int32_t* samples);
using InverseDctToBytesKernel = void (*)(const int16_t* coefficients, const uint16_t* quant,
                                         uint8_t* out, size_t stride);

// The versions this build holds, each with the feature it needs: the portable
// one first, the fastest last.
std::span<const base::KernelVersion<InverseDctKernel>> InverseDctVersions();
std::span<const base::KernelVersion<InverseDctToBytesKernel>> InverseDctToBytesVersions();

// The version InverseDctToBytes runs, for a loop over blocks to take once.
InverseDctToBytesKernel BestInverseDctToBytes();

// The sample value of a block whose only non-zero coefficient is the DC one.
uint8_t DcOnlySample(int16_t dc, uint16_t quant);

}  // namespace zip2apng::image::jpeg
