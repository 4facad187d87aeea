// Random animations at every level: 1 to 5 canvas-sized frames of one layout
// (one palette throughout), each frame a repeat of the one before it, the one
// before with a rectangle repainted, or new, in few or many colours. Each is
// written by EncodeAnimation with every level's settings (frames2apng's -O 1
// to 3, and differencing with blend source alone) on one thread and on
// three; every stream is composed frame by frame by the tests' composer
// (zlib and the APNG rules, none of the writer's code) and must show what the
// default stream shows, a frame the same picture as the one before it merged
// into it for their summed time, with the same bytes for both thread counts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "apng_writer/apng_writer.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/apng_checker.h"
#include "tests/support/apng_composer.h"
#include "tests/support/fakes.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using fuzz_support::ByteFeed;
using fuzz_support::Require;
using image::DecodedImage;
using image::PixelLayout;

// How a frame differs from the one before it.
enum class Change : uint8_t { Repeat, Rectangle, Whole };

struct Shape {
  PixelLayout layout = PixelLayout::Gray8;
  image::ChromaSubsampling subsampling = image::ChromaSubsampling::k444;
  size_t width = 1, height = 1;
  uint8_t mask = 0xff;  // few colours when it keeps few bits
  std::vector<image::PaletteColour> palette;
};

image::Plane planeOf(size_t rowBytes, size_t rows) {
  return {base::ByteBuffer::Zeroed(rowBytes * rows).value, rowBytes};
}

image::Plane copyOf(const image::Plane& plane) {
  image::Plane copy{base::ByteBuffer::Zeroed(plane.bytes.size()).value, plane.stride};
  if (plane.bytes.size() != 0)
    std::memcpy(copy.bytes.data(), plane.bytes.data(), plane.bytes.size());
  return copy;
}

// Every plane of the picture and the bytes of one of its pixels in it (one
// sample for YCbCr planes).
std::vector<std::pair<image::Plane*, size_t>> planesOf(DecodedImage& image) {
  if (image.layout == PixelLayout::YCbCr) return {{&image.y, 1}, {&image.cb, 1}, {&image.cr, 1}};
  return {{&image.pixels, image::BytesPerPixel(image.layout)}};
}

// Repaints rows [y0, y1) and columns [x0, x1) of every plane (in its own
// units), keeping what the layout promises: premultiplied colour within its
// alpha, indices within the palette.
void paint(DecodedImage& image, const Shape& shape, ByteFeed& feed, size_t x0, size_t y0, size_t x1,
           size_t y1) {
  const image::ChromaRatio ratio = image::RatioOf(shape.subsampling);
  bool chroma = false;
  for (auto [plane, pixelBytes] : planesOf(image)) {
    const size_t h = chroma ? ratio.horizontal : 1, v = chroma ? ratio.vertical : 1;
    chroma = image.layout == PixelLayout::YCbCr;
    for (size_t y = y0 / v; y < (y1 + v - 1) / v; ++y) {
      for (size_t x = x0 / h; x < (x1 + h - 1) / h; ++x) {
        uint8_t* px = plane->Row(y) + x * pixelBytes;
        for (size_t b = 0; b < pixelBytes; ++b) px[b] = feed.Next() & shape.mask;
        if (image.layout == PixelLayout::Paletted) px[0] = px[0] % shape.palette.size();
        if (image.layout == PixelLayout::Rgba8Premul) {
          for (size_t c = 0; c < 3; ++c) px[c] = std::min(px[c], px[3]);
        }
        if (image.layout == PixelLayout::Rgba16Premul) {
          for (size_t c = 0; c < 6; c += 2) {
            if (std::memcmp(px + c, px + 6, 2) > 0) std::memcpy(px + c, px + 6, 2);
          }
        }
      }
    }
  }
}

DecodedImage newFrame(const Shape& shape) {
  DecodedImage image;
  image.layout = shape.layout;
  image.bounds = {0, 0, static_cast<int64_t>(shape.width), static_cast<int64_t>(shape.height)};
  image.palette = shape.palette;
  image.subsampling = shape.subsampling;
  if (shape.layout == PixelLayout::YCbCr) {
    const image::ChromaRatio ratio = image::RatioOf(shape.subsampling);
    const size_t cw = (shape.width + ratio.horizontal - 1) / ratio.horizontal;
    const size_t ch = (shape.height + ratio.vertical - 1) / ratio.vertical;
    image.y = planeOf(shape.width, shape.height);
    image.cb = planeOf(cw, ch);
    image.cr = planeOf(cw, ch);
  } else {
    image.pixels = planeOf(shape.width * image::BytesPerPixel(shape.layout), shape.height);
  }
  return image;
}

DecodedImage nextFrame(const DecodedImage* previous, const Shape& shape, ByteFeed& feed) {
  const auto change = static_cast<Change>(previous == nullptr ? 2 : feed.Next() % 3);
  DecodedImage image = newFrame(shape);
  if (change == Change::Whole) {
    paint(image, shape, feed, 0, 0, shape.width, shape.height);
    return image;
  }
  for (auto [plane, unused] : planesOf(image)) {
    (void)unused;
    const image::Plane& from = plane == &image.pixels ? previous->pixels
                               : plane == &image.y    ? previous->y
                               : plane == &image.cb   ? previous->cb
                                                      : previous->cr;
    *plane = copyOf(from);
  }
  if (change == Change::Rectangle) {
    const size_t x0 = feed.Next() % shape.width, y0 = feed.Next() % shape.height;
    const size_t x1 = x0 + 1 + feed.Next() % (shape.width - x0);
    const size_t y1 = y0 + 1 + feed.Next() % (shape.height - y0);
    paint(image, shape, feed, x0, y0, x1, y1);
  }
  return image;
}

std::vector<uint8_t> encode(const apng_writer::Animation& animation,
                            const apng_writer::EncodeOptions& options) {
  test_support::MemorySink sink;
  const base::Error err = apng_writer::EncodeAnimation(sink, animation, options);
  Require(!err, "an animation of canvas-sized frames refused");
  return sink.Bytes();
}

bool samePicture(DecodedImage& a, DecodedImage& b) {
  const auto planesA = planesOf(a), planesB = planesOf(b);
  for (size_t p = 0; p < planesA.size(); ++p) {
    const base::ByteBuffer &x = planesA[p].first->bytes, &y = planesB[p].first->bytes;
    if (x.size() != y.size() || (x.size() != 0 && std::memcmp(x.data(), y.data(), x.size()) != 0))
      return false;
  }
  return true;
}

// Shows exactly what the default stream shows, frame for frame, except that a
// frame the same picture as the one before it is merged into it when
// `merging`, the two shown for their summed time.
void requireSameShow(const test_support::ComposedStream& expected, const std::vector<bool>& repeats,
                     bool merging, const test_support::ComposedStream& shown) {
  Require(expected.fault.empty() && shown.fault.empty(), "a stream the composer refuses");
  // Each sum of delays that does not fit 16 bits each way is the closest
  // fraction that does, within 1 / 65535 of a second of it.
  std::vector<test_support::ShownFrame> merged;
  std::vector<double> tolerance;
  for (size_t i = 0; i < expected.frames.size(); ++i) {
    if (merging && repeats[i]) {
      merged.back().seconds += expected.frames[i].seconds;
      tolerance.back() += 1.0 / 65535;
    } else {
      merged.push_back(expected.frames[i]);
      tolerance.push_back(1e-9);
    }
  }
  Require(merged.size() == shown.frames.size(), "not one shown frame for each frame");
  for (size_t j = 0; j < merged.size(); ++j) {
    Require(merged[j].rgba == shown.frames[j].rgba, "a shown frame differs from its frame");
    Require(std::fabs(merged[j].seconds - shown.frames[j].seconds) <= tolerance[j],
            "a merged frame's time is not the sum");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteFeed feed{{data, size}};
  Shape shape;
  shape.layout = static_cast<PixelLayout>(feed.Next() % 9);
  shape.subsampling = static_cast<image::ChromaSubsampling>(feed.Next() % 6);
  shape.width = 1 + feed.Next() % 12;
  shape.height = 1 + feed.Next() % 12;
  constexpr uint8_t masks[] = {0xff, 0xc0, 0x80, 0x01, 0x00};
  shape.mask = masks[feed.Next() % 5];
  if (shape.layout == PixelLayout::Paletted) {
    const size_t colours = 1 + feed.Next() % 20;
    for (size_t i = 0; i < colours; ++i) {
      image::PaletteColour c{feed.Next(), feed.Next(), feed.Next(), feed.Next(), false};
      c.straight = c.a != 255 || (feed.Next() & 1);
      shape.palette.push_back(c);
    }
  }
  const size_t frameCount = 1 + feed.Next() % 5;
  apng_writer::Animation animation;
  for (size_t i = 0; i < frameCount; ++i) {
    apng_writer::AnimationFrame frame;
    frame.image = nextFrame(i == 0 ? nullptr : &animation.frames.back().image, shape, feed);
    frame.delay_num = feed.Next() % 5;
    frame.delay_den = feed.Next() % 3 == 0 ? 0 : static_cast<uint16_t>(1 + feed.Next() % 100);
    animation.frames.push_back(std::move(frame));
  }

  std::vector<bool> repeats(frameCount, false);
  for (size_t i = 1; i < frameCount; ++i) {
    repeats[i] = samePicture(animation.frames[i].image, animation.frames[i - 1].image);
  }
  const test_support::ComposedStream expected = test_support::ComposeApng(encode(animation, {}));
  apng_writer::Optimisation sourceOnly{.differencing = true,
                                       .blend = apng_writer::BlendChoice::SourceOnly};
  const apng_writer::Optimisation settings[] = {apng_writer::OptimisationOfLevel(1),
                                                apng_writer::OptimisationOfLevel(2),
                                                apng_writer::OptimisationOfLevel(3), sourceOnly};
  for (const apng_writer::Optimisation& optimisation : settings) {
    const std::vector<uint8_t> bytes = encode(animation, {.optimisation = optimisation});
    Require(test_support::CheckApngStream(bytes).fault.empty(), "an invalid stream");
    requireSameShow(expected, repeats, optimisation.mergeIdentical,
                    test_support::ComposeApng(bytes));
    Require(encode(animation, {.threads = 3, .optimisation = optimisation}) == bytes,
            "threads change the stream");
  }
  return 0;
}
