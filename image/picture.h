// The decoded picture: bounds, a pixel layout and the stored samples, plus each
// pixel's canonical colour (16-bit premultiplied RGBA) and the four conversions
// the writer derives its samples from.
//
// Storage is row-major and contiguous with a byte stride per row, so writers and
// decoders walk rows without per-pixel dispatch. 16-bit samples are stored
// big-endian, as PNG holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_buffer.h"

namespace zip2apng::image {

enum class PixelLayout : uint8_t {
  Gray8,           // 1 byte a pixel
  Gray16,          // 2 bytes a pixel, big-endian
  Rgba8Premul,     // R, G, B, A; colour premultiplied by alpha
  Rgba8Straight,   // R, G, B, A; straight alpha
  Rgba16Premul,    // R, G, B, A, 2 bytes each, big-endian
  Rgba16Straight,  // the same, straight alpha
  Paletted,        // 1 byte a pixel: an index into `palette`
  YCbCr,           // separate Y, Cb and Cr planes at `subsampling`
  Cmyk,            // C, M, Y, K
};

// Bytes one pixel takes in `pixels` (0 for YCbCr, which uses planes).
constexpr size_t BytesPerPixel(PixelLayout layout) {
  constexpr size_t table[] = {1, 2, 4, 4, 8, 8, 1, 0, 4};
  return table[static_cast<size_t>(layout)];
}

// Chroma subsampling of a YCbCr picture, named J:a:b.
enum class ChromaSubsampling : uint8_t { k444, k422, k420, k440, k411, k410 };

// Luma pixels per chroma sample, horizontally and vertically.
struct ChromaRatio {
  uint8_t horizontal;
  uint8_t vertical;
};
constexpr ChromaRatio RatioOf(ChromaSubsampling s) {
  constexpr ChromaRatio table[] = {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {4, 1}, {4, 2}};
  return table[static_cast<size_t>(s)];
}

// The rectangle [min_x, max_x) x [min_y, max_y). 64-bit, so that a caller can
// describe sizes beyond what the output format allows.
struct Bounds {
  int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  int64_t Width() const { return max_x - min_x; }
  int64_t Height() const { return max_y - min_y; }
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
};

// One sample plane: `stride` bytes a row; row r starts at bytes[r * stride].
struct Plane {
  base::ByteBuffer bytes;
  size_t stride = 0;

  const uint8_t* Row(size_t r) const { return bytes.data() + r * stride; }
  uint8_t* Row(size_t r) { return bytes.data() + r * stride; }
};

// A palette colour held as the decoder gave it: opaque (alpha 255, which is also
// premultiplied form) or straight 8-bit RGBA, as a tRNS entry gives it.
struct PaletteColour {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool straight = false;
};

struct DecodedImage {
  Bounds bounds;
  PixelLayout layout = PixelLayout::Gray8;

  // Every layout but YCbCr: Width() pixels of BytesPerPixel(layout) bytes a row.
  Plane pixels;

  // YCbCr only. Luma has one sample a pixel; the chroma planes one a block of
  // RatioOf(subsampling) pixels, with the block of pixel (x, y) at chroma row
  // y/v - min_y/v and column x/h - min_x/h.
  ChromaSubsampling subsampling = ChromaSubsampling::k444;
  Plane y, cb, cr;

  // Paletted only: at most 256 colours.
  std::vector<PaletteColour> palette;
};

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

// The fixed-point YCbCr to 16-bit RGB formula (each result clamped to 0..65535).
struct Rgb16 {
  uint16_t r, g, b;
};
inline Rgb16 YCbCrToRgb16(uint8_t y, uint8_t cb, uint8_t cr) {
  const int32_t yy = static_cast<int32_t>(y) * 0x10101;
  const int32_t cb1 = static_cast<int32_t>(cb) - 128;
  const int32_t cr1 = static_cast<int32_t>(cr) - 128;
  auto clamp = [](int32_t v) -> uint16_t {
    if (v < 0) return 0;
    if (v >= (1 << 24)) return 0xffff;
    return static_cast<uint16_t>(v >> 8);
  };
  return {clamp(yy + 91881 * cr1), clamp(yy - 22554 * cb1 - 46802 * cr1), clamp(yy + 116130 * cb1)};
}

inline Rgb16 CmykToRgb16(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  const uint32_t w = 65535u - static_cast<uint32_t>(k) * 257u;
  auto channel = [w](uint8_t v) {
    return static_cast<uint16_t>((65535u - static_cast<uint32_t>(v) * 257u) * w / 65535u);
  };
  return {channel(c), channel(m), channel(y)};
}

// The canonical colour of a palette entry.
Rgba16 CanonicalColour(const PaletteColour& colour);

// The canonical colour of the pixel at (x, y), which must lie inside the bounds.
// For a Paletted picture the index must select an entry of its palette.
Rgba16 CanonicalColour(const DecodedImage& image, int64_t x, int64_t y);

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
