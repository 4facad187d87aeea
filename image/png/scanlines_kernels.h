// The row kernels' versions, internal to scanlines.cpp (the portable ones and
// the table that picks among them) and scanlines_x86.cpp (SSE2, SSSE3 and
// AVX2). The architecture versions fall back on the portable ones for the
// filters and tails they leave alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cpu_features.h"

namespace zip2apng::image::png::scanlines {

void AddAlphaPortable(const uint8_t* rgb, size_t pixels, uint8_t* rgba);
void UnfilterRgb8Portable(uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                          uint8_t* rgba, size_t pixels);
void UnfilterRgba8Portable(uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                           uint8_t* out, size_t pixels);
void UnfilterRgbPortable(uint8_t filterType, const uint8_t* filtered, const uint8_t* previous,
                         uint8_t* out, size_t rowBytes);

#if ZIP2APNG_X86_KERNELS
void UnfilterRgbSse2(uint8_t filterType, const uint8_t* filtered, const uint8_t* previous,
                     uint8_t* out, size_t rowBytes);

void AddAlphaSsse3(const uint8_t* rgb, size_t pixels, uint8_t* rgba);
void UnfilterRgb8Ssse3(uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                       uint8_t* rgba, size_t pixels);
void UnfilterRgba8Ssse3(uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                        uint8_t* out, size_t pixels);

void AddAlphaAvx2(const uint8_t* rgb, size_t pixels, uint8_t* rgba);
void UnfilterRgb8Avx2(uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                      uint8_t* rgba, size_t pixels);
void UnfilterRgba8Avx2(uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                       uint8_t* out, size_t pixels);
#endif

}  // namespace zip2apng::image::png::scanlines
