// The YCbCr and Cmyk block kernels' bodies, written once and always inlined:
// row_builders.cpp compiles each plainly as the portable reference and
// row_builders_x86.cpp once more for AVX2, so that both come from the same
// source and give the same bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "apng_writer/row_kernels.h"
#include "image/colour.h"

namespace zip2apng::apng_writer::colour_blocks {

constexpr bool HasAlpha(ColourSamples samples) {
  return samples == ColourSamples::Rgba8 || samples == ColourSamples::Rgba16;
}
constexpr bool IsWide(ColourSamples samples) {
  return samples == ColourSamples::Rgb16 || samples == ColourSamples::Rgba16;
}

constexpr uint16_t StreamOrder16(uint16_t v) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<uint16_t>(v << 8 | v >> 8);
  return v;
}

template <ColourSamples samples>
[[gnu::always_inline]] inline void YCbCrBlock(const uint8_t* luma, const uint8_t* cb,
                                              const uint8_t* cr, size_t count, uint8_t* out) {
  constexpr bool alpha = HasAlpha(samples);
  constexpr size_t channels = alpha ? 4 : 3;
  if constexpr (IsWide(samples)) {
    uint16_t block[channels * colourBlockPixels];
    for (size_t i = 0; i < count; ++i) {
      const image::Rgb16 rgb = image::YCbCrToRgb16(luma[i], cb[i], cr[i]);
      block[channels * i] = StreamOrder16(rgb.r);
      block[channels * i + 1] = StreamOrder16(rgb.g);
      block[channels * i + 2] = StreamOrder16(rgb.b);
      if constexpr (alpha) block[channels * i + 3] = 0xffff;
    }
    std::memcpy(out, block, 2 * channels * count);
  } else {
    uint8_t block[channels * colourBlockPixels];
    for (size_t i = 0; i < count; ++i) {
      const image::Rgb16 rgb = image::YCbCrToRgb16(luma[i], cb[i], cr[i]);
      block[channels * i] = static_cast<uint8_t>(rgb.r >> 8);
      block[channels * i + 1] = static_cast<uint8_t>(rgb.g >> 8);
      block[channels * i + 2] = static_cast<uint8_t>(rgb.b >> 8);
      if constexpr (alpha) block[channels * i + 3] = 0xff;
    }
    std::memcpy(out, block, channels * count);
  }
}

// With a and w the complements of an ink and of K (255 - ink and 255 - K), the
// CMYK formula floor((65535 - ink * 257) * (65535 - K * 257) / 65535) is
// floor(a * w * 257 / 255) = a * w + floor(2 * a * w / 255), and floor(x / 255)
// for every x up to 2 * 255 * 255 is (x + 1 + (x + 1) / 2^8 + (x + 1) / 2^16) / 2^8:
// shifts and adds, which vectorise where the division does not.
constexpr uint16_t CmykChannel16(uint8_t ink, uint32_t white) {
  const uint32_t product = (255u - ink) * white;
  const uint32_t next = 2 * product + 1;
  return static_cast<uint16_t>(product + ((next + (next >> 8) + (next >> 16)) >> 8));
}

template <ColourSamples samples>
[[gnu::always_inline]] inline void CmykBlock(const uint8_t* in, size_t count, uint8_t* out) {
  constexpr bool alpha = HasAlpha(samples);
  constexpr size_t channels = alpha ? 4 : 3;
  if constexpr (IsWide(samples)) {
    uint16_t block[channels * colourBlockPixels];
    for (size_t i = 0; i < count; ++i) {
      const uint32_t white = 255u - in[4 * i + 3];
      block[channels * i] = StreamOrder16(CmykChannel16(in[4 * i], white));
      block[channels * i + 1] = StreamOrder16(CmykChannel16(in[4 * i + 1], white));
      block[channels * i + 2] = StreamOrder16(CmykChannel16(in[4 * i + 2], white));
      if constexpr (alpha) block[channels * i + 3] = 0xffff;
    }
    std::memcpy(out, block, 2 * channels * count);
  } else {
    uint8_t block[channels * colourBlockPixels];
    for (size_t i = 0; i < count; ++i) {
      const uint32_t white = 255u - in[4 * i + 3];
      block[channels * i] = static_cast<uint8_t>(CmykChannel16(in[4 * i], white) >> 8);
      block[channels * i + 1] = static_cast<uint8_t>(CmykChannel16(in[4 * i + 1], white) >> 8);
      block[channels * i + 2] = static_cast<uint8_t>(CmykChannel16(in[4 * i + 2], white) >> 8);
      if constexpr (alpha) block[channels * i + 3] = 0xff;
    }
    std::memcpy(out, block, channels * count);
  }
}

}  // namespace zip2apng::apng_writer::colour_blocks
