// The decoded picture: bounds, a pixel layout and the stored samples. The
// decoders make them, and the APNG writer takes them as a frame's pixels.
//
// Storage is row-major and contiguous with a byte stride per row, so writers and
// decoders walk rows without per-pixel dispatch. 16-bit samples are stored
// big-endian, as PNG holds them.
#pragma once

#if __cplusplus < 202002L
#error "zip2apng's headers need C++20: compile with -std=c++20 (or later)"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../base/byte_buffer.h"
#include "../base/keyed_table.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::image {

// How a picture holds its pixels. The writer reads every layout; the stream's
// colour type comes from the first frame's layout (see EncodeAnimation).
enum class PixelLayout : uint8_t {
  Gray8,           // 1 byte a pixel
  Gray16,          // 2 bytes a pixel, big-endian
  Rgba8Premul,     // R, G, B, A; colour premultiplied by alpha
  Rgba8Straight,   // R, G, B, A; straight alpha
  Rgba16Premul,    // R, G, B, A, 2 bytes each, big-endian
  Rgba16Straight,  // the same, straight alpha
  Paletted,        // 1 byte a pixel: an index into `palette`
  YCbCr,           // separate Y, Cb and Cr planes at `subsampling`, full range (JFIF)
  Cmyk,            // C, M, Y, K; 0 is no ink, 255 full ink; opaque
};

// Bytes one pixel of `layout` takes in a picture's `pixels` (0 for YCbCr,
// which uses planes); a constant expression.
constexpr size_t BytesPerPixel(PixelLayout layout) {
  struct Row {
    PixelLayout key;
    size_t bytes;
  };
  constexpr Row table[] = {
      {PixelLayout::Gray8, 1},        {PixelLayout::Gray16, 2},
      {PixelLayout::Rgba8Premul, 4},  {PixelLayout::Rgba8Straight, 4},
      {PixelLayout::Rgba16Premul, 8}, {PixelLayout::Rgba16Straight, 8},
      {PixelLayout::Paletted, 1},     {PixelLayout::YCbCr, 0},
      {PixelLayout::Cmyk, 4},
  };
  static_assert(base::KeyedInOrder(table, PixelLayout::Cmyk));
  return table[static_cast<size_t>(layout)].bytes;
}

// Chroma subsampling of a YCbCr picture, named J:a:b: k444 (none), k422 (half
// the columns), k420 (half the columns and rows), k440 (half the rows), k411
// (a quarter of the columns), k410 (a quarter of the columns, half the rows).
enum class ChromaSubsampling : uint8_t { k444, k422, k420, k440, k411, k410 };

// Luma pixels per chroma sample, horizontally and vertically.
struct ChromaRatio {
  uint8_t horizontal;
  uint8_t vertical;
};
// The ratio of subsampling `s`, e.g. {2, 2} for k420; a constant expression.
constexpr ChromaRatio RatioOf(ChromaSubsampling s) {
  struct Row {
    ChromaSubsampling key;
    ChromaRatio ratio;
  };
  constexpr Row table[] = {
      {ChromaSubsampling::k444, {1, 1}}, {ChromaSubsampling::k422, {2, 1}},
      {ChromaSubsampling::k420, {2, 2}}, {ChromaSubsampling::k440, {1, 2}},
      {ChromaSubsampling::k411, {4, 1}}, {ChromaSubsampling::k410, {4, 2}},
  };
  static_assert(base::KeyedInOrder(table, ChromaSubsampling::k410));
  return table[static_cast<size_t>(s)].ratio;
}

// The rectangle [min_x, max_x) x [min_y, max_y). 64-bit, so that a caller can
// describe sizes beyond what the output format allows.
// The decoders put min_x and min_y at 0; the writer takes a frame's width and
// height from them and its place on the canvas from the frame's offsets.
struct Bounds {
  int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  // max_x - min_x, max_y - min_y, and whether either is 0 or less.
  int64_t Width() const { return max_x - min_x; }
  int64_t Height() const { return max_y - min_y; }
  bool Empty() const { return Width() <= 0 || Height() <= 0; }
};

// One sample plane: `stride` bytes a row; row r starts at bytes[r * stride].
// The writer refuses a plane whose bytes hold fewer than stride x its rows, or
// whose stride is shorter than one row of samples.
struct Plane {
  base::ByteBuffer bytes;
  size_t stride = 0;

  // The start of row r (r below the plane's rows, unchecked).
  const uint8_t* Row(size_t r) const { return bytes.data() + r * stride; }
  uint8_t* Row(size_t r) { return bytes.data() + r * stride; }
};

// A palette colour held as the decoder gave it: opaque (alpha 255, which is also
// premultiplied form) or straight 8-bit RGBA, as a tRNS entry gives it. With
// `straight` false, r, g and b are premultiplied by a; with it true they are
// not, and the writer puts all four into PLTE and tRNS unchanged.
struct PaletteColour {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool straight = false;
};

// A picture (apng_writer::Picture). Its size is its bounds' width and height.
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

  // Paletted only: at most 256 colours, each pixel's index selecting one.
  std::vector<PaletteColour> palette;

  // True when whoever made the picture knows every pixel's alpha to be full,
  // as a decoder does that gives an alpha layout to a picture stored without
  // alpha: the opacity test then takes it at its word instead of reading
  // every pixel. False leaves the test to the pixels.
  bool knownOpaque = false;
};

}  // namespace zip2apng::image
#pragma GCC visibility pop
