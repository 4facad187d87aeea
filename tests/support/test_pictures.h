// Small pictures for the tests, in every layout of the picture model, and
// animations of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "apng_writer/animation.h"
#include "image/colour.h"

namespace zip2apng::test_support {

// Bytes shorter than the plane fill its start and leave the rest zero, and bytes beyond `stride *
// rows` are ignored. With no bytes the plane is all zeros.
inline image::Plane MakePlane(size_t stride, size_t rows, const std::vector<uint8_t>& bytes = {}) {
  image::Plane plane;
  plane.stride = stride;
  plane.bytes = base::ByteBuffer::Zeroed(stride * rows).value;
  if (!bytes.empty())
    std::memcpy(plane.bytes.data(), bytes.data(), std::min(bytes.size(), stride * rows));
  return plane;
}

// A picture of any layout but YCbCr; `bytes` are its rows, tightly packed.
inline image::DecodedImage MakeImage(image::PixelLayout layout, image::Bounds bounds,
                                     const std::vector<uint8_t>& bytes = {},
                                     std::vector<image::PaletteColour> palette = {}) {
  image::DecodedImage image;
  image.bounds = bounds;
  image.layout = layout;
  // Empty or inverted bounds count as zero here, since a negative width cast to `size_t` would
  // become a huge allocation. `bounds` itself is stored unchanged, so tests can build such
  // pictures.
  const size_t width = bounds.Width() > 0 ? static_cast<size_t>(bounds.Width()) : 0;
  const size_t height = bounds.Height() > 0 ? static_cast<size_t>(bounds.Height()) : 0;
  image.pixels = MakePlane(width * image::BytesPerPixel(layout), height, bytes);
  image.palette = std::move(palette);
  return image;
}

// Places the picture's top left corner at (0, 0) and leaves the rest to the overload above.
inline image::DecodedImage MakeImage(image::PixelLayout layout, int64_t width, int64_t height,
                                     const std::vector<uint8_t>& bytes = {},
                                     std::vector<image::PaletteColour> palette = {}) {
  return MakeImage(layout, image::Bounds{0, 0, width, height}, bytes, std::move(palette));
}

// Chroma samples a YCbCr picture holds across [min, max) at `ratio` pixels a sample.
inline size_t ChromaExtent(int64_t min, int64_t max, int64_t ratio) {
  // Samples sit on a grid fixed at coordinate 0, not at `min`, so an odd start can need one more.
  // For [1, 3) at ratio 2 this gives 2/2 - 1/2 + 1 = 2 samples, while [0, 2) needs 1. Ratio 1
  // gives the plain length.
  return max > min ? static_cast<size_t>((max - 1) / ratio - min / ratio + 1) : 0;
}

// A YCbCr picture; each plane's bytes are its rows, tightly packed.
inline image::DecodedImage MakeYCbCr(image::ChromaSubsampling subsampling, image::Bounds bounds,
                                     const std::vector<uint8_t>& y, const std::vector<uint8_t>& cb,
                                     const std::vector<uint8_t>& cr) {
  image::DecodedImage image;
  image.bounds = bounds;
  image.layout = image::PixelLayout::YCbCr;
  image.subsampling = subsampling;
  const image::ChromaRatio ratio = image::RatioOf(subsampling);
  // Ratio 1 gives the luma plane one sample a pixel, and empty bounds give it zero size. Each
  // plane's stride is its own width, with no padding.
  const size_t width = ChromaExtent(bounds.min_x, bounds.max_x, 1);
  const size_t height = ChromaExtent(bounds.min_y, bounds.max_y, 1);
  const size_t chromaWidth = ChromaExtent(bounds.min_x, bounds.max_x, ratio.horizontal);
  const size_t chromaHeight = ChromaExtent(bounds.min_y, bounds.max_y, ratio.vertical);
  image.y = MakePlane(width, height, y);
  image.cb = MakePlane(chromaWidth, chromaHeight, cb);
  image.cr = MakePlane(chromaWidth, chromaHeight, cr);
  return image;
}

// Keeps the low eight bits of each draw. The standard fixes the sequence of `std::mt19937`, so a
// seed yields the same bytes on every platform.
inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// A picture of `layout` filled with random samples: premultiplied colour never
// above alpha, palette indices inside the palette, alpha all ones when `opaque`.
inline image::DecodedImage RandomImage(
    image::PixelLayout layout, image::Bounds bounds, bool opaque, uint32_t seed,
    image::ChromaSubsampling subsampling = image::ChromaSubsampling::k444,
    size_t paletteColours = 256) {
  // Feeds the palette alone; the sample bytes come from `RandomBytes`, which runs its own
  // generator.
  std::mt19937 random(seed);
  if (layout == image::PixelLayout::YCbCr) {
    const image::ChromaRatio ratio = image::RatioOf(subsampling);
    const size_t lumaBytes =
        ChromaExtent(bounds.min_x, bounds.max_x, 1) * ChromaExtent(bounds.min_y, bounds.max_y, 1);
    const size_t chromaBytes = ChromaExtent(bounds.min_x, bounds.max_x, ratio.horizontal) *
                               ChromaExtent(bounds.min_y, bounds.max_y, ratio.vertical);
    // Seeds one apart keep the three planes from repeating each other's bytes. `opaque` and
    // `paletteColours` play no part in this layout.
    return MakeYCbCr(subsampling, bounds, RandomBytes(lumaBytes, seed),
                     RandomBytes(chromaBytes, seed + 1), RandomBytes(chromaBytes, seed + 2));
  }
  const size_t pixels =
      ChromaExtent(bounds.min_x, bounds.max_x, 1) * ChromaExtent(bounds.min_y, bounds.max_y, 1);
  const size_t bytesPerPixel = image::BytesPerPixel(layout);
  std::vector<uint8_t> bytes = RandomBytes(pixels * bytesPerPixel, seed);
  std::vector<image::PaletteColour> palette;
  for (size_t p = 0; p < pixels; ++p) {
    uint8_t* px = &bytes[p * bytesPerPixel];
    switch (layout) {
      case image::PixelLayout::Rgba8Premul:
      case image::PixelLayout::Rgba8Straight:
        // Alpha is settled before the clamp below, which then compares colour with the final
        // value.
        if (opaque) px[3] = 255;
        if (layout == image::PixelLayout::Rgba8Premul) {
          // Lowers a channel to alpha where it exceeds it: with alpha 100, 200 becomes 100 and 60
          // stays.
          for (int k = 0; k < 3; ++k) px[k] = std::min(px[k], px[3]);
        }
        break;
      case image::PixelLayout::Rgba16Premul:
      case image::PixelLayout::Rgba16Straight:
        if (opaque) px[6] = px[7] = 255;
        if (layout == image::PixelLayout::Rgba16Premul) {
          for (int k = 0; k < 6; k += 2) {
            // Samples are two bytes, high byte first, with alpha in bytes 6 and 7. The low bytes
            // decide only when the high bytes tie: colour 0x8010 over alpha 0x8005 is lowered to
            // 0x8005.
            if (px[k] > px[6] || (px[k] == px[6] && px[k + 1] > px[7])) {
              px[k] = px[6];
              px[k + 1] = px[7];
            }
          }
        }
        break;
      case image::PixelLayout::Paletted:
        // Brings the index into 0 to `paletteColours` - 1, so 200 with 3 colours becomes 2.
        // `paletteColours` must not be zero for this layout.
        px[0] = static_cast<uint8_t>(px[0] % paletteColours);
        break;
      default:
        break;
    }
  }
  if (layout == image::PixelLayout::Paletted) {
    for (size_t i = 0; i < paletteColours; ++i) {
      // Braced initialisers are evaluated left to right, so the three draws keep a fixed order for
      // a seed.
      image::PaletteColour c{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                             static_cast<uint8_t>(random()), 255, false};
      // Entries 1, 4, 7 and so on get straight colour with a random alpha, mixing both kinds in
      // one palette. The additional draw shifts the later ones, so the `opaque` palette for the
      // same seed differs from entry 2 on.
      if (!opaque && i % 3 == 1) {
        c.straight = true;
        c.a = static_cast<uint8_t>(random());
      }
      palette.push_back(c);
    }
  }
  return MakeImage(layout, bounds, bytes, std::move(palette));
}

inline apng_writer::AnimationFrame Frame(image::DecodedImage image) {
  apng_writer::AnimationFrame frame;
  frame.image = std::move(image);
  // Equal numerator and denominator make a delay of one second.
  frame.delay_num = 1000;
  frame.delay_den = 1000;
  return frame;
}

inline apng_writer::Animation AnimationOf(std::vector<image::DecodedImage> images) {
  apng_writer::Animation animation;
  // Frames keep the order of the vector, whose pictures are moved out rather than copied.
  for (auto& image : images) animation.frames.push_back(Frame(std::move(image)));
  return animation;
}

// The pictures, each moved into a frame of its own, in order.
template <typename... Images>
apng_writer::Animation FramesOf(Images... images) {
  apng_writer::Animation animation;
  (animation.frames.push_back(Frame(std::move(images))), ...);
  return animation;
}

}  // namespace zip2apng::test_support
