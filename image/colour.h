// Colour maths of the picture model: the YCbCr and CMYK formulas, each pixel's
// canonical colour (16-bit RGBA premultiplied by alpha), the four conversions
// the writer derives its samples from, and whether a picture is opaque.
//
// The coefficients below are the only copy of these numbers: the formulas here,
// the writer's row kernels and the JPEG decoder's YCCK conversion all use them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/picture.h"

// Not installed, but exported from a shared build: the writer's shared library
// takes the colour conversions from the image library.
#pragma GCC visibility push(default)
namespace zip2apng::image {

// The JFIF equations from YCbCr to RGB, the factors in 16.16 fixed point:
//   R = Y + 1.402 (Cr - 128)
//   G = Y - 0.344136 (Cb - 128) - 0.714136 (Cr - 128)
//   B = Y + 1.772 (Cb - 128)
struct YCbCrCoefficients {
  int32_t crToR, cbToG, crToG, cbToB;
};
inline constexpr YCbCrCoefficients ycbcrToRgb{91881, 22554, 46802, 116130};
// The chroma sample that stands for no colour difference.
inline constexpr int32_t chromaCentre = 128;
// An 8-bit luma sample times this is the 16-bit sample with 8 fraction bits
// (255 gives 65535.996); the chroma terms, 16.16 factors times 8-bit
// differences, come out at the same scale.
inline constexpr int32_t lumaToFixed16 = 0x10101;

// The weights of R, G and B in grey, in 16.16 fixed point (0.299, 0.587, 0.114;
// they sum to 65536).
struct GreyWeights {
  uint32_t r, g, b;
};
inline constexpr GreyWeights rgbToGrey{19595, 38470, 7471};

// An 8-bit sample times this is the 16-bit sample of the same intensity.
inline constexpr uint32_t widen8To16 = 257;

// 16-bit red, green, blue and alpha. As a canonical colour the colour is
// premultiplied by alpha; as a conversion's result it is straight.
struct Rgba16 {
  uint16_t r, g, b, a;
  friend bool operator==(const Rgba16&, const Rgba16&) = default;
};

struct Rgba8 {
  uint8_t r, g, b, a;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct Rgb16 {
  uint16_t r, g, b;
};

// A sample in 16-bit fixed point with 8 fraction bits, clamped to 0..65535.
// Written with min and max, so that loops over it vectorise.
constexpr uint16_t ClampedSample16(int32_t fixed) {
  return static_cast<uint16_t>(std::min(std::max(fixed, 0), (1 << 24) - 1) >> 8);
}

// The YCbCr equations into 16-bit samples.
constexpr Rgb16 YCbCrToRgb16(uint8_t y, uint8_t cb, uint8_t cr) {
  const int32_t luma = static_cast<int32_t>(y) * lumaToFixed16;
  const int32_t blue = static_cast<int32_t>(cb) - chromaCentre;
  const int32_t red = static_cast<int32_t>(cr) - chromaCentre;
  return {ClampedSample16(luma + ycbcrToRgb.crToR * red),
          ClampedSample16(luma - ycbcrToRgb.cbToG * blue - ycbcrToRgb.crToG * red),
          ClampedSample16(luma + ycbcrToRgb.cbToB * blue)};
}

// CMYK (0 no ink, 255 full ink) into 16-bit samples: each channel is its ink's
// complement times the complement of K.
constexpr Rgb16 CmykToRgb16(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  const uint32_t white = 65535u - static_cast<uint32_t>(k) * widen8To16;
  auto channel = [white](uint8_t ink) {
    return static_cast<uint16_t>((65535u - static_cast<uint32_t>(ink) * widen8To16) * white /
                                 65535u);
  };
  return {channel(c), channel(m), channel(y)};
}

// The canonical colour of a palette entry.
Rgba16 CanonicalColour(const PaletteColour& colour);

// The canonical colour of the pixel at (x, y), which must lie inside the bounds.
// For a Paletted picture the index must select an entry of its palette.
Rgba16 CanonicalColour(const DecodedImage& image, int64_t x, int64_t y);

// A picture whose every pixel has canonical alpha 65535; empty bounds are opaque.
// A Paletted picture counts only the colours its pixels use, and an index
// without a palette entry as not opaque. A picture marked knownOpaque is
// opaque without a look at its pixels.
bool IsOpaque(const DecodedImage& image);

// The conversions of a canonical colour.
uint8_t ToGrey8(Rgba16 c);
uint16_t ToGrey16(Rgba16 c);
Rgba8 ToStraight8(Rgba16 c);
Rgba16 ToStraight16(Rgba16 c);

// The conversions of a pixel: a colour already held in the result's form passes
// as stored (a Gray8 pixel's Y for ToGrey8, an Rgba8Straight pixel or a straight
// palette colour for ToStraight8, ...); any other goes through its canonical colour.
uint8_t ToGrey8(const DecodedImage& image, int64_t x, int64_t y);
uint16_t ToGrey16(const DecodedImage& image, int64_t x, int64_t y);
Rgba8 ToStraight8(const DecodedImage& image, int64_t x, int64_t y);
Rgba16 ToStraight16(const DecodedImage& image, int64_t x, int64_t y);

// The palette colour's straight 8-bit form: as stored when held straight,
// otherwise ToStraight8 of its canonical colour.
Rgba8 ToStraight8(const PaletteColour& colour);

}  // namespace zip2apng::image
#pragma GCC visibility pop
