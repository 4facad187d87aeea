// The writer's vector kernels, the inner loops of its specialised row builders:
// their signatures, every version of each (the portable reference in
// row_builders.cpp, the x86 ones in row_builders_x86.cpp), and the one table
// of the versions that run, filled once from the processor's features.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/cpu_features.h"

namespace zip2apng::apng_writer {

// Rgba8 pixels into Truecolour8 samples: the first three bytes of each of
// `pixels` pixels. Writes exactly 3 * pixels bytes.
using DropAlphaKernel = void (*)(const uint8_t* rgba, size_t pixels, uint8_t* rgb);

// The samples a YCbCr or Cmyk pixel gives in each kind that has a colour of its
// own. The canonical colour is opaque, so alpha is all ones and premultiplied and
// straight colour agree; 8-bit samples are the 16-bit ones' top bytes.
enum class ColourSamples : uint8_t { Rgb8, Rgba8, Rgb16, Rgba16 };
inline constexpr size_t colourSampleKinds = 4;

// The most pixels one call of a block kernel takes: the YCbCr and Cmyk rows
// go a block at a time, through an array of samples in stream order that the
// compiler vectorises (byte-wise stores of six bytes a pixel it does not).
inline constexpr size_t colourBlockPixels = 256;

// `count` (at most colourBlockPixels) YCbCr pixels, one Cb and Cr sample each,
// into their samples in stream order.
using YCbCrBlockKernel = void (*)(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                  size_t count, uint8_t* out);
// `count` (at most colourBlockPixels) Cmyk pixels of 4 bytes into their samples
// in stream order.
using CmykBlockKernel = void (*)(const uint8_t* cmyk, size_t count, uint8_t* out);

// Every version this build holds, the portable reference first and the
// fastest last; base::RunnableKernels gives those the processor runs.
std::span<const base::KernelVersion<DropAlphaKernel>> DropAlphaVersions();
std::span<const base::KernelVersion<YCbCrBlockKernel>> YCbCrBlockVersions(ColourSamples samples);
std::span<const base::KernelVersion<CmykBlockKernel>> CmykBlockVersions(ColourSamples samples);

// The version of each kernel the row builders run, indexed by ColourSamples
// for the block kernels.
struct RowKernels {
  DropAlphaKernel dropAlpha;
  std::array<YCbCrBlockKernel, colourSampleKinds> ycbcrBlock;
  std::array<CmykBlockKernel, colourSampleKinds> cmykBlock;
};

// The table, filled on first use with the best version of each kernel
// (base::BestKernel).
const RowKernels& ChosenRowKernels();

// The portable drop-alpha (row_builders.cpp), which the x86 versions finish
// their rows with.
void DropAlphaPortable(const uint8_t* rgba, size_t pixels, uint8_t* rgb);

#if ZIP2APNG_X86_KERNELS
// The x86 versions (row_builders_x86.cpp).
ZIP2APNG_TARGET_SSSE3 void DropAlphaSsse3(const uint8_t* rgba, size_t pixels, uint8_t* rgb);
ZIP2APNG_TARGET_AVX2 void DropAlphaAvx2(const uint8_t* rgba, size_t pixels, uint8_t* rgb);
template <ColourSamples samples>
ZIP2APNG_TARGET_AVX2 void YCbCrBlockAvx2(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                         size_t count, uint8_t* out);
template <ColourSamples samples>
ZIP2APNG_TARGET_AVX2 void CmykBlockAvx2(const uint8_t* cmyk, size_t count, uint8_t* out);
#endif

}  // namespace zip2apng::apng_writer
