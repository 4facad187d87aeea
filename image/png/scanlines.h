// PNG scanline arithmetic, internal to the decoder: the five filters undone,
// and unfiltered rows turned into the picture's pixel layout. Every function
// works on one whole row; the per-kind choice is made once per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/cpu_features.h"

namespace zip2apng::image::png::scanlines {

// Undoes filter `filterType` (0..4) of one row of `rowBytes` bytes: `filtered`
// is the row as stored (without its filter byte), `previous` the row above
// after unfiltering (all zeros for a pass's first row), `out` receives the
// result and must not overlap the others. `filterBpp` is the filter's byte
// distance: 1, 2, 3, 4, 6 or 8.
void Unfilter(uint8_t filterType, const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
              size_t rowBytes, size_t filterBpp);

// How one unfiltered PNG row becomes a row of the picture's layout.
enum class RowKind : uint8_t {
  Copy,         // the stored bytes are the layout's bytes (grey 8/16, RGBA 8/16, indices 8)
  GreyBits,     // grey of depth 1, 2 or 4 -> Gray8, scaled
  GreyBitsKey,  // the same with a tRNS grey level -> Rgba8Straight
  Grey8Key,     // grey 8 with tRNS -> Rgba8Straight
  Grey16Key,    // grey 16 with tRNS -> Rgba16Straight
  Rgb8,         // RGB 8 -> Rgba8Premul, alpha 255
  Rgb8Key,      // RGB 8 with tRNS -> Rgba8Straight
  Rgb16,        // RGB 16 -> Rgba16Premul, alpha 65535
  Rgb16Key,     // RGB 16 with tRNS -> Rgba16Straight
  GreyAlpha8,   // grey+alpha 8 -> Rgba8Straight
  GreyAlpha16,  // grey+alpha 16 -> Rgba16Straight
  IndexBits,    // indices of depth 1, 2 or 4 -> one byte each
};

// The tRNS colour key in the image's own sample values (grey uses `grey`).
struct ColourKey {
  uint16_t grey = 0, red = 0, green = 0, blue = 0;
};

// Converts `pixelCount` pixels of the unfiltered row `raw` into `out`
// (pixelCount * the layout's bytes a pixel); a Copy row needs no conversion and
// is left alone. `bitDepth` matters for the sub-byte kinds only.
void ConvertRow(RowKind kind, const uint8_t* raw, uint8_t* out, size_t pixelCount, uint8_t bitDepth,
                const ColourKey& key);

// RGB 8 pixels into Rgba8 pixels with alpha 255, the Rgb8 rows of ConvertRow:
// reads exactly 3 * pixels bytes and writes exactly 4 * pixels.
using AddAlphaKernel = void (*)(const uint8_t* rgb, size_t pixels, uint8_t* rgba);

// The versions this build holds, each with the feature it needs: the portable
// one first, the fastest last. ConvertRow runs the last the processor runs
// (base::BestKernel); tests and benchmarks run each of base::RunnableKernels.
std::span<const base::KernelVersion<AddAlphaKernel>> AddAlphaVersions();

// Undoes filter `filterType` (0..4) of one stored row of `pixels` pixels into
// Rgba8 pixels, the row above read as Rgba8 (`above`, 4 * pixels bytes; zeros
// for a picture's first row). `out` receives exactly 4 * pixels bytes and must
// not overlap `filtered` or `above`.
using UnfilterPixelsKernel = void (*)(uint8_t filterType, const uint8_t* filtered,
                                      const uint8_t* above, uint8_t* out, size_t pixels);

// RGB 8 rows straight into Rgba8 pixels with alpha 255, the Rgb8 rows of a
// picture without interlace: exactly 3 * pixels stored bytes are read, and
// the above row's alpha bytes do not matter. The same bytes as Unfilter with
// filterBpp 3 and then ConvertRow. The versions as AddAlphaVersions lists
// them; UnfilterRgb8 runs the best.
std::span<const base::KernelVersion<UnfilterPixelsKernel>> UnfilterRgb8Versions();

void UnfilterRgb8(uint8_t filterType, const uint8_t* filtered, const uint8_t* aboveRgba,
                  uint8_t* rgba, size_t pixels);

// RGBA 8 rows (exactly 4 * pixels stored bytes), the same bytes as Unfilter
// with filterBpp 4, which runs the best of these versions for that distance.
std::span<const base::KernelVersion<UnfilterPixelsKernel>> UnfilterRgba8Versions();

// Undoes filter 1, 3 or 4 of a row at a filter distance of 3 bytes (RGB 8
// rows that Unfilter takes: interlaced, or with a colour key), as Unfilter
// with filterBpp 3 does by the best of these versions.
using UnfilterRowKernel = void (*)(uint8_t filterType, const uint8_t* filtered,
                                   const uint8_t* previous, uint8_t* out, size_t rowBytes);

std::span<const base::KernelVersion<UnfilterRowKernel>> UnfilterRgbVersions();

// The largest byte of `bytes` (0 for none): the largest palette index a row uses.
uint8_t LargestByte(const uint8_t* bytes, size_t count);

}  // namespace zip2apng::image::png::scanlines
