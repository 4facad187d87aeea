// EncodeAnimation fed 1 to 3 pictures: either built from the fuzz bytes (every
// layout, odd strides, palettes of 0 to 259 colours, empty bounds) or decoded
// from them by the image decoder. The stream written to a sink that never fails
// must be valid APNG; written again to a sink that fails at one chosen write, it
// must stop exactly there, be a prefix of the whole stream and return that
// failure. Each is written again on worker threads, which must not change a
// byte of either.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "apng_writer/apng_writer.h"
#include "fuzz/fuzz_support.h"
#include "image/decode.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using fuzz_support::ByteFeed;
using fuzz_support::Require;
using image::DecodedImage;
using image::PixelLayout;

image::Plane filledPlane(ByteFeed& feed, size_t rowBytes, size_t rows) {
  image::Plane plane;
  plane.stride = rowBytes + feed.Next() % 3;  // writers must honour the stride, not assume it
  plane.bytes = base::ByteBuffer::Zeroed(plane.stride * rows).value;
  for (uint8_t& b : plane.bytes.span()) b = feed.Next();
  return plane;
}

// Premultiplied colour may not exceed its alpha.
void premultiply(DecodedImage& image, size_t sampleBytes) {
  const size_t width = static_cast<size_t>(image.bounds.Width());
  for (size_t r = 0; r < static_cast<size_t>(image.bounds.Height()); ++r) {
    uint8_t* row = image.pixels.Row(r);
    for (size_t x = 0; x < width; ++x) {
      uint8_t* px = row + x * 4 * sampleBytes;
      const uint8_t* alpha = px + 3 * sampleBytes;
      for (size_t c = 0; c < 3; ++c) {
        if (std::memcmp(px + c * sampleBytes, alpha, sampleBytes) > 0)
          std::memcpy(px + c * sampleBytes, alpha, sampleBytes);
      }
    }
  }
}

DecodedImage builtPicture(ByteFeed& feed, bool first) {
  DecodedImage image;
  image.layout = static_cast<PixelLayout>(feed.Next() % 9);
  const size_t width = feed.Next() % 17, height = feed.Next() % 17;
  image.bounds = {0, 0, static_cast<int64_t>(width), static_cast<int64_t>(height)};
  if (image.layout == PixelLayout::YCbCr) {
    image.subsampling = static_cast<image::ChromaSubsampling>(feed.Next() % 6);
    const image::ChromaRatio ratio = image::RatioOf(image.subsampling);
    const size_t chromaWidth = (width + ratio.horizontal - 1) / ratio.horizontal;
    const size_t chromaHeight = (height + ratio.vertical - 1) / ratio.vertical;
    image.y = filledPlane(feed, width, height);
    image.cb = filledPlane(feed, chromaWidth, chromaHeight);
    image.cr = filledPlane(feed, chromaWidth, chromaHeight);
    return image;
  }
  image.pixels = filledPlane(feed, width * image::BytesPerPixel(image.layout), height);
  if (image.layout == PixelLayout::Rgba8Premul) premultiply(image, 1);
  if (image.layout == PixelLayout::Rgba16Premul) premultiply(image, 2);
  if (image.layout == PixelLayout::Paletted) {
    // The first frame's palette may be refused (0 or over 256 colours); a later
    // frame's must, as a decoder's does, cover every index it holds.
    const size_t colours = first ? feed.Next() % 260 : 1 + feed.Next() % 256;
    for (size_t i = 0; i < colours; ++i) {
      image::PaletteColour c{feed.Next(), feed.Next(), feed.Next(), feed.Next(), false};
      c.straight = c.a != 255 || (feed.Next() & 1);
      image.palette.push_back(c);
    }
    for (size_t r = 0; r < height; ++r) {
      for (size_t x = 0; x < width; ++x) {
        uint8_t& index = image.pixels.Row(r)[x];
        index = colours == 0 ? 0 : static_cast<uint8_t>(index % colours);
      }
    }
  }
  return image;
}

// Whether, with a Paletted first frame, a later frame is not Paletted or holds an
// index that the stream's depth (from the first frame's palette length) cannot.
bool laterFramesBeyondIndexedStream(const apng_writer::Animation& animation) {
  const size_t colours = animation.frames[0].image.palette.size();
  const size_t indexLimit = colours <= 2 ? 2 : colours <= 4 ? 4 : colours <= 16 ? 16 : 256;
  for (size_t i = 1; i < animation.frames.size(); ++i) {
    const DecodedImage& image = animation.frames[i].image;
    if (image.layout != PixelLayout::Paletted) return true;
    for (int64_t y = 0; y < image.bounds.Height(); ++y) {
      const uint8_t* row = image.pixels.Row(static_cast<size_t>(y));
      if (std::any_of(row, row + image.bounds.Width(),
                      [indexLimit](uint8_t index) { return index >= indexLimit; })) {
        return true;
      }
    }
  }
  return false;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteFeed feed{{data, size}};
  const uint8_t mode = feed.Next();
  const uint8_t failureChoice = feed.Next();
  const size_t frameCount = 1 + (mode >> 1) % 3;

  apng_writer::Animation animation;
  animation.num_plays = feed.Next();
  for (size_t i = 0; i < frameCount; ++i) {
    apng_writer::AnimationFrame frame;
    frame.delay_num = 1000;
    frame.delay_den = 1000;
    if (mode & 1) {
      image::Decoded decoded = image::Decode(feed.Rest());
      if (decoded.err) return 0;
      frame.image = std::move(decoded.image);
    } else {
      frame.image = builtPicture(feed, i == 0);
    }
    animation.frames.push_back(std::move(frame));
  }

  const DecodedImage& first = animation.frames[0].image;
  const bool badSize = first.bounds.Width() < 1 || first.bounds.Height() < 1;
  const bool paletteRefused = first.layout == PixelLayout::Paletted &&
                              (first.palette.empty() || first.palette.size() > 256);
  // Where a later frame cannot be written in an Indexed stream (not Paletted, or
  // an index beyond the stream's depth) the writer may refuse the animation as it
  // sees fit, even before the palette is written; otherwise a refused palette's
  // error is the one returned, whatever the sink did.
  const bool badPalette = paletteRefused && !laterFramesBeyondIndexedStream(animation);
  auto isPaletteError = [](const base::Error& err) {
    return startsWith(err.Text(), "apng: invalid format: bad palette length: ");
  };

  // Later frames of any size, as the converter writes them.
  const apng_writer::EncodeOptions options{.framesWithinCanvas = false};
  test_support::MemorySink whole;
  const base::Error wholeErr = apng_writer::EncodeAnimation(whole, animation, options);
  // The same animation on 2 to 8 worker threads: the same bytes and outcome.
  const unsigned threads = 2 + (mode >> 3) % 7;
  const apng_writer::EncodeOptions parallelOptions{.framesWithinCanvas = false, .threads = threads};
  test_support::MemorySink parallel;
  const base::Error parallelErr =
      apng_writer::EncodeAnimation(parallel, animation, parallelOptions);
  Require(parallelErr.Text() == wholeErr.Text() && parallel.Bytes() == whole.Bytes(),
          "threads change the stream");
  if (badSize) {
    Require(startsWith(wholeErr.Text(), "apng: invalid format: invalid image size: "),
            "no size error");
    Require(whole.Attempts() == 0, "bytes written for a refused size");
    return 0;
  }
  if (badPalette) {
    Require(isPaletteError(wholeErr), "no palette error");
  } else if (wholeErr) {
    // Only an Indexed stream with a later frame it cannot write may be refused.
    Require(startsWith(wholeErr.Text(), "apng: "), "a writer error without its prefix");
    Require(first.layout == PixelLayout::Paletted && laterFramesBeyondIndexedStream(animation),
            "an animation refused for no reason");
  } else {
    Require(fuzz_support::RequireValidApng(whole.Bytes()) == frameCount, "frame count differs");
  }

  // Fails at one of the writes the whole stream took, or (when the choice is
  // all of them) at none.
  const size_t writesBeforeFailure = failureChoice % (whole.Attempts() + 1);
  test_support::MemorySink failing({.writesBeforeFailure = writesBeforeFailure});
  const base::Error failingErr = apng_writer::EncodeAnimation(failing, animation, options);
  fuzz_support::RequireProperUse(failing);
  test_support::MemorySink failingParallel({.writesBeforeFailure = writesBeforeFailure});
  const base::Error failingParallelErr =
      apng_writer::EncodeAnimation(failingParallel, animation, parallelOptions);
  Require(failingParallelErr.Text() == failingErr.Text() &&
              failingParallel.Bytes() == failing.Bytes() &&
              failingParallel.Attempts() == failing.Attempts(),
          "threads change where a failing sink stops");
  if (!failing.Failed()) {
    Require(failingErr.Text() == wholeErr.Text() && failing.Bytes() == whole.Bytes(),
            "the writer is not repeatable");
    return 0;
  }
  if (badPalette) {
    Require(isPaletteError(failingErr), "palette error lost");
  } else if (paletteRefused) {
    Require(isPaletteError(failingErr) || failingErr == test_support::ErrSinkWrite,
            "neither palette nor sink error");
  } else {
    Require(failingErr == test_support::ErrSinkWrite,
            "the sink's failure was not returned unchanged");
  }
  fuzz_support::CheckPrefix(failing.Bytes(), whole.Bytes());
  return 0;
}
