/*
 * Plays a stream the way a viewer would and keeps a copy of the canvas for each frame. ComposeApng
 * first gathers the palette, colour key and frame controls from the chunks, then pairs the n-th
 * control with the n-th data stream. Each frame is inflated, unfiltered in place, widened to
 * 16-bit RGBA and drawn on one canvas that lives across frames, so frame order matters. The first
 * problem ends the work with a fault text, and frames composed before it stay in the result.
 */
#include "tests/support/apng_composer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "tests/support/apng_checker.h"

namespace zip2apng::test_support {
namespace {

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Filled by position in ComposeApng, so the field order must match the order of the fcTL values
// there.
struct Control {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  uint16_t delayNum = 0, delayDen = 0;
  uint8_t dispose = 0, blend = 0;
};

// Samples per pixel, a palette index counting as one; 0 marks an unknown colour type, which
// ComposeApng refuses.
unsigned channelsOf(uint8_t colourType) {
  switch (colourType) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
  }
  return 0;
}

// Picks the neighbour nearest to a + b - c, ties going to a, then b, as PNG requires. With a = 10,
// b = 20, c = 12, p is 18, the distances are 8, 2 and 6, and b wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The raw rows of one frame, unfiltered in place; false for a bad filter type
// or a wrong length.
bool unfilter(std::vector<uint8_t>& data, size_t rowBytes, size_t height, size_t bpp) {
  // Each row carries one filter byte before its pixels; this check keeps the row pointers below
  // inside the data.
  if (data.size() != (rowBytes + 1) * height) return false;
  for (size_t r = 0; r < height; ++r) {
    uint8_t* row = data.data() + r * (rowBytes + 1);
    const uint8_t* prior = r == 0 ? nullptr : row - (rowBytes + 1);
    const uint8_t type = row[0];
    uint8_t* x = row + 1;
    const uint8_t* up = prior == nullptr ? nullptr : prior + 1;
    for (size_t i = 0; i < rowBytes; ++i) {
      // Left, upper and upper-left bytes are already reconstructed, because rows run downwards and
      // bytes rightwards; outside the frame they count as 0.
      const int a = i >= bpp ? x[i - bpp] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = i >= bpp && up != nullptr ? up[i - bpp] : 0;
      int predicted = 0;
      switch (type) {
        case 0:
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4:
          predicted = paeth(a, b, c);
          break;
        default:
          return false;
      }
      // The cast keeps the sum modulo 256: 250 + 10 gives 4.
      x[i] = static_cast<uint8_t>(x[i] + predicted);
    }
  }
  return true;
}

}  // namespace

ComposedStream ComposeApng(std::span<const uint8_t> stream) {
  ComposedStream out;
  auto fail = [&out](std::string why) {
    out.fault = std::move(why);
    return out;
  };
  const std::optional<std::vector<Chunk>> chunks = ReadChunks(stream);
  if (!chunks || chunks->empty() || (*chunks)[0].type != "IHDR") return fail("no IHDR");
  const std::vector<uint8_t>& ihdr = (*chunks)[0].data;
  out.width = Load32(&ihdr[0]);
  out.height = Load32(&ihdr[4]);
  out.bitDepth = ihdr[8];
  out.colourType = ihdr[9];
  const unsigned channels = channelsOf(out.colourType);
  if (channels == 0) return fail("bad colour type");

  std::vector<std::array<uint16_t, 4>> palette;
  std::optional<std::array<uint16_t, 3>> colourKey;
  std::vector<Control> controls;
  for (const Chunk& chunk : *chunks) {
    if (chunk.type == "PLTE") {
      for (size_t i = 0; i + 2 < chunk.data.size(); i += 3) {
        palette.push_back({static_cast<uint16_t>(chunk.data[i] * 257),
                           static_cast<uint16_t>(chunk.data[i + 1] * 257),
                           static_cast<uint16_t>(chunk.data[i + 2] * 257), 65535});
      }
    } else if (chunk.type == "tRNS") {
      // For a palette, tRNS holds one alpha per entry and entries it doesn't reach stay opaque.
      // PLTE must have come first, since the loop stops at the palette's size.
      if (out.colourType == 3) {
        for (size_t i = 0; i < chunk.data.size() && i < palette.size(); ++i) {
          palette[i][3] = static_cast<uint16_t>(chunk.data[i] * 257);
        }
      } else {
        // The key stays at the stream's own depth, to be compared with samples before they are
        // widened.
        const bool rgb = chunk.data.size() >= 6;
        colourKey = {load16(&chunk.data[0]), rgb ? load16(&chunk.data[2]) : uint16_t{0},
                     rgb ? load16(&chunk.data[4]) : uint16_t{0}};
      }
    } else if (chunk.type == "fcTL") {
      const uint8_t* d = chunk.data.data();
      controls.push_back({Load32(d + 4), Load32(d + 8), Load32(d + 12), Load32(d + 16),
                          load16(d + 20), load16(d + 22), d[24], d[25]});
    }
  }
  const std::vector<std::vector<uint8_t>> streams = FrameStreams(*chunks);
  // A still PNG has no fcTL and becomes one frame that covers the canvas and replaces its pixels.
  if (controls.empty()) controls.push_back({out.width, out.height, 0, 0, 0, 0, 0, 0});
  if (streams.size() != controls.size()) return fail("frames and fcTL chunks differ in number");

  const size_t bitsPerPixel = size_t{channels} * out.bitDepth;
  // Filters work on whole bytes, so pixels smaller than a byte use a distance of 1.
  const size_t bpp = std::max<size_t>(1, bitsPerPixel / 8);
  const uint32_t maxSample = (1u << out.bitDepth) - 1;
  std::vector<uint16_t> canvas(size_t{out.width} * out.height * 4, 0);
  for (size_t f = 0; f < controls.size(); ++f) {
    const Control& c = controls[f];
    // The sums are made in 64 bits so that a large offset can't wrap round and pass.
    if (c.x + uint64_t{c.width} > out.width || c.y + uint64_t{c.height} > out.height) {
      return fail("frame outside the canvas");
    }
    std::optional<std::vector<uint8_t>> data = Inflate(streams[f]);
    if (!data) return fail("frame " + std::to_string(f) + " does not inflate");
    const size_t rowBytes = (c.width * bitsPerPixel + 7) / 8;
    if (!unfilter(*data, rowBytes, c.height, bpp)) return fail("bad scanlines");
    // Taken before drawing, for a frame whose disposal restores the previous canvas.
    const std::vector<uint16_t> before = canvas;
    for (uint32_t y = 0; y < c.height; ++y) {
      const uint8_t* row = data->data() + y * (rowBytes + 1) + 1;
      for (uint32_t x = 0; x < c.width; ++x) {
        auto sample = [&](unsigned k) -> uint32_t {
          const size_t bit = (size_t{x} * channels + k) * out.bitDepth;
          if (out.bitDepth == 16) return load16(row + bit / 8);
          if (out.bitDepth == 8) return row[bit / 8];
          // The leftmost sample sits in the high bits: at depth 2, pixel 1 starts at bit 2 and is
          // shifted right by 4.
          return (row[bit / 8] >> (8 - out.bitDepth - bit % 8)) & maxSample;
        };
        // Scales the full range to 0..65535: at depth 4, 8 becomes 34952. Even 65535 * 65535 fits
        // in 32 bits.
        auto widen = [&](uint32_t v) { return static_cast<uint16_t>(v * 65535 / maxSample); };
        std::array<uint16_t, 4> src{};
        switch (out.colourType) {
          case 0:
            src = {widen(sample(0)), widen(sample(0)), widen(sample(0)), 65535};
            if (colourKey && sample(0) == (*colourKey)[0]) src[3] = 0;
            break;
          case 2:
            src = {widen(sample(0)), widen(sample(1)), widen(sample(2)), 65535};
            if (colourKey && sample(0) == (*colourKey)[0] && sample(1) == (*colourKey)[1] &&
                sample(2) == (*colourKey)[2]) {
              src[3] = 0;
            }
            break;
          case 3:
            if (sample(0) >= palette.size()) return fail("index beyond the palette");
            src = palette[sample(0)];
            break;
          case 4:
            src = {widen(sample(0)), widen(sample(0)), widen(sample(0)), widen(sample(1))};
            break;
          default:
            src = {widen(sample(0)), widen(sample(1)), widen(sample(2)), widen(sample(3))};
            break;
        }
        uint16_t* dst = &canvas[((size_t{c.y} + y) * out.width + c.x + x) * 4];
        // An opaque pixel blended over equals a plain copy; a fully transparent one leaves the
        // canvas alone.
        if (c.blend == 0 || src[3] == 65535) {
          std::copy(src.begin(), src.end(), dst);
        } else if (src[3] != 0) {
          // Colours are not premultiplied, so each is weighted by its share of the final alpha and
          // divided by it. That alpha is above 0 because src[3] is.
          const double sa = src[3] / 65535.0, da = dst[3] / 65535.0 * (1 - sa);
          const double a = sa + da;
          for (int k = 0; k < 3; ++k) {
            dst[k] = static_cast<uint16_t>(std::lround((src[k] * sa + dst[k] * da) / a));
          }
          dst[3] = static_cast<uint16_t>(std::lround(a * 65535));
        }
      }
    }
    // APNG reads a zero denominator as hundredths: 50/0 lasts half a second.
    const double den = c.delayDen == 0 ? 100 : c.delayDen;
    out.frames.push_back({canvas, c.delayNum / den});
    // Disposal follows the copy into frames, so it affects later frames alone. The first frame has
    // no earlier canvas, so restoring previous clears its area too.
    if (c.dispose == 1 || (c.dispose == 2 && f == 0)) {
      for (uint32_t y = 0; y < c.height; ++y) {
        std::fill_n(&canvas[((size_t{c.y} + y) * out.width + c.x) * 4], size_t{c.width} * 4, 0);
      }
    } else if (c.dispose == 2) {
      canvas = before;
    }
  }
  return out;
}

}  // namespace zip2apng::test_support
