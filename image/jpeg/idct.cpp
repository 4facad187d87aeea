// The portable versions of the inverse DCT, the reference the x86 ones in
// idct_x86.cpp are tested against, and the table of the versions this
// processor runs best, filled once from the candidates.
#include "image/jpeg/idct.h"

#include <algorithm>
#include <cstring>

#include "image/jpeg/idct_kernels.h"

namespace zip2apng::image::jpeg {
namespace {

using idct::Lanes;

void inverseDctPortable(const int16_t* coefficients, const uint16_t* quant, int32_t* samples) {
  Lanes rows[8];
  idct::Transform2d<idct::TransposeByQuarters>(coefficients, quant, rows);
  std::memcpy(samples, rows, sizeof rows);
}

void inverseDctToBytesPortable(const int16_t* coefficients, const uint16_t* quant, uint8_t* out,
                               size_t stride) {
  Lanes rows[8];
  idct::Transform2d<idct::TransposeByQuarters>(coefficients, quant, rows);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      out[r * stride + c] =
          static_cast<uint8_t>(std::clamp(static_cast<int32_t>(rows[r][c]) + 128, 0, 255));
    }
  }
}

struct IdctKernels {
  InverseDctKernel toSamples;
  InverseDctToBytesKernel toBytes;
};

// Filled out of line, so that the lookup inlines into each kernel's caller.
[[gnu::noinline]] IdctKernels bestKernels() {
  return {base::BestKernel(InverseDctVersions()), base::BestKernel(InverseDctToBytesVersions())};
}

const IdctKernels& kernels() {
  static const IdctKernels table = bestKernels();
  return table;
}

}  // namespace

std::span<const base::KernelVersion<InverseDctKernel>> InverseDctVersions() {
  static constexpr base::KernelVersion<InverseDctKernel> all[] = {
    {"portable", base::CpuFeature::Portable, inverseDctPortable},
#if ZIP2APNG_X86_KERNELS
    {"sse2", base::CpuFeature::Sse2, idct::InverseDctSse2},
    {"avx2", base::CpuFeature::Avx2, idct::InverseDctAvx2},
#endif
  };
  return all;
}

std::span<const base::KernelVersion<InverseDctToBytesKernel>> InverseDctToBytesVersions() {
  static constexpr base::KernelVersion<InverseDctToBytesKernel> all[] = {
    {"portable", base::CpuFeature::Portable, inverseDctToBytesPortable},
#if ZIP2APNG_X86_KERNELS
    {"sse2", base::CpuFeature::Sse2, idct::InverseDctToBytesSse2},
    {"avx2", base::CpuFeature::Avx2, idct::InverseDctToBytesAvx2},
#endif
  };
  return all;
}

void InverseDct(const int16_t* coefficients, const uint16_t* quant, int32_t* samples) {
  kernels().toSamples(coefficients, quant, samples);
}

InverseDctToBytesKernel BestInverseDctToBytes() { return kernels().toBytes; }

void InverseDctToBytes(const int16_t* coefficients, const uint16_t* quant, uint8_t* out,
                       size_t stride) {
  kernels().toBytes(coefficients, quant, out, stride);
}

uint8_t DcOnlySample(int16_t dc, uint16_t quant) {
  // The same arithmetic as the two passes applied to a lone DC coefficient.
  const uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(dc) * static_cast<int32_t>(quant));
  const auto shift = [](uint32_t v, int s) {
    return static_cast<uint32_t>(static_cast<int32_t>(v + (1u << (s - 1))) >> s);
  };
  const uint32_t column = shift(x << idct::constBits, idct::pass1Shift);
  const int32_t sample = static_cast<int32_t>(shift(column << idct::constBits, idct::pass2Shift));
  return static_cast<uint8_t>(std::clamp(sample + 128, 0, 255));
}

}  // namespace zip2apng::image::jpeg
