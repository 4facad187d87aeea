// The row builders and the portable versions of their kernels; the table of
// the kernels that run.
#include "apng_writer/row_builders.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "apng_writer/colour_blocks.h"
#include "apng_writer/row_kernels.h"
#include "base/byte_order.h"
#include "base/keyed_table.h"
#include "image/colour.h"

namespace zip2apng::apng_writer {

void DropAlphaPortable(const uint8_t* rgba, size_t pixels, uint8_t* rgb) {
  for (size_t i = 0; i < pixels; ++i) {
    rgb[3 * i] = rgba[4 * i];
    rgb[3 * i + 1] = rgba[4 * i + 1];
    rgb[3 * i + 2] = rgba[4 * i + 2];
  }
}

namespace {

using image::DecodedImage;
using image::PixelLayout;

// The portable block kernels: the bodies of apng_writer/colour_blocks.h,
// compiled for the target's baseline.
template <ColourSamples samples>
void ycbcrBlockPortable(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, size_t count,
                        uint8_t* out) {
  colour_blocks::YCbCrBlock<samples>(luma, cb, cr, count, out);
}
template <ColourSamples samples>
void cmykBlockPortable(const uint8_t* cmyk, size_t count, uint8_t* out) {
  colour_blocks::CmykBlock<samples>(cmyk, count, out);
}

template <ColourSamples samples>
constexpr base::KernelVersion<YCbCrBlockKernel> ycbcrBlockVersions[] = {
    {"portable", base::CpuFeature::Portable, ycbcrBlockPortable<samples>},
#if ZIP2APNG_X86_KERNELS
    {"avx2", base::CpuFeature::Avx2, YCbCrBlockAvx2<samples>},
#endif
};

template <ColourSamples samples>
constexpr base::KernelVersion<CmykBlockKernel> cmykBlockVersions[] = {
    {"portable", base::CpuFeature::Portable, cmykBlockPortable<samples>},
#if ZIP2APNG_X86_KERNELS
    {"avx2", base::CpuFeature::Avx2, CmykBlockAvx2<samples>},
#endif
};

}  // namespace

std::span<const base::KernelVersion<DropAlphaKernel>> DropAlphaVersions() {
  static constexpr base::KernelVersion<DropAlphaKernel> all[] = {
    {"portable", base::CpuFeature::Portable, DropAlphaPortable},
#if ZIP2APNG_X86_KERNELS
    {"ssse3", base::CpuFeature::Ssse3, DropAlphaSsse3},
    {"avx2", base::CpuFeature::Avx2, DropAlphaAvx2},
#endif
  };
  return all;
}

std::span<const base::KernelVersion<YCbCrBlockKernel>> YCbCrBlockVersions(ColourSamples samples) {
  using enum ColourSamples;
  static constexpr std::array<std::span<const base::KernelVersion<YCbCrBlockKernel>>,
                              colourSampleKinds>
      bySamples = {ycbcrBlockVersions<Rgb8>, ycbcrBlockVersions<Rgba8>, ycbcrBlockVersions<Rgb16>,
                   ycbcrBlockVersions<Rgba16>};
  return bySamples[static_cast<size_t>(samples)];
}

std::span<const base::KernelVersion<CmykBlockKernel>> CmykBlockVersions(ColourSamples samples) {
  using enum ColourSamples;
  static constexpr std::array<std::span<const base::KernelVersion<CmykBlockKernel>>,
                              colourSampleKinds>
      bySamples = {cmykBlockVersions<Rgb8>, cmykBlockVersions<Rgba8>, cmykBlockVersions<Rgb16>,
                   cmykBlockVersions<Rgba16>};
  return bySamples[static_cast<size_t>(samples)];
}

namespace {

// Filled out of line, so that the lookup inlines into each kernel's caller.
[[gnu::noinline]] RowKernels bestKernels() {
  RowKernels best{};
  best.dropAlpha = base::BestKernel(DropAlphaVersions());
  for (size_t s = 0; s < colourSampleKinds; ++s) {
    best.ycbcrBlock[s] = base::BestKernel(YCbCrBlockVersions(static_cast<ColourSamples>(s)));
    best.cmykBlock[s] = base::BestKernel(CmykBlockVersions(static_cast<ColourSamples>(s)));
  }
  return best;
}

}  // namespace

const RowKernels& ChosenRowKernels() {
  static const RowKernels table = bestKernels();
  return table;
}

namespace {

// Fills the `width` pixels of scanline `row` (0 is the top row), the bytes after
// its filter byte. One is chosen per frame, so no per-pixel dispatch remains.
using RowBuilder = void (*)(const DecodedImage& image, size_t row, size_t width, uint8_t* out);

int64_t pixelY(const DecodedImage& image, size_t row) {
  return image.bounds.min_y + static_cast<int64_t>(row);
}
int64_t pixelX(const DecodedImage& image, size_t column) {
  return image.bounds.min_x + static_cast<int64_t>(column);
}

// The per-pixel reference: every sample from the picture model's conversions.

void greyscale8PerPixel(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const int64_t y = pixelY(image, row);
  for (size_t c = 0; c < width; ++c) out[c] = image::ToGrey8(image, pixelX(image, c), y);
}

void greyscale16PerPixel(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const int64_t y = pixelY(image, row);
  for (size_t c = 0; c < width; ++c)
    base::StoreBe16(out + 2 * c, image::ToGrey16(image, pixelX(image, c), y));
}

void truecolour8PerPixel(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const int64_t y = pixelY(image, row);
  for (size_t c = 0; c < width; ++c) {
    const image::Rgba16 colour = image::CanonicalColour(image, pixelX(image, c), y);
    out[3 * c] = static_cast<uint8_t>(colour.r >> 8);
    out[3 * c + 1] = static_cast<uint8_t>(colour.g >> 8);
    out[3 * c + 2] = static_cast<uint8_t>(colour.b >> 8);
  }
}

void truecolour16PerPixel(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const int64_t y = pixelY(image, row);
  for (size_t c = 0; c < width; ++c) {
    const image::Rgba16 colour = image::CanonicalColour(image, pixelX(image, c), y);
    base::StoreBe16(out + 6 * c, colour.r);
    base::StoreBe16(out + 6 * c + 2, colour.g);
    base::StoreBe16(out + 6 * c + 4, colour.b);
  }
}

void truecolourAlpha8PerPixel(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const int64_t y = pixelY(image, row);
  for (size_t c = 0; c < width; ++c) {
    const image::Rgba8 colour = image::ToStraight8(image, pixelX(image, c), y);
    out[4 * c] = colour.r;
    out[4 * c + 1] = colour.g;
    out[4 * c + 2] = colour.b;
    out[4 * c + 3] = colour.a;
  }
}

void truecolourAlpha16PerPixel(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const int64_t y = pixelY(image, row);
  for (size_t c = 0; c < width; ++c) {
    const image::Rgba16 colour = image::ToStraight16(image, pixelX(image, c), y);
    base::StoreBe16(out + 8 * c, colour.r);
    base::StoreBe16(out + 8 * c + 2, colour.g);
    base::StoreBe16(out + 8 * c + 4, colour.b);
    base::StoreBe16(out + 8 * c + 6, colour.a);
  }
}

// Indices packed from the most significant bit down, 8 / depth to a byte; a
// row's last byte holds its pixels in the top bits and zeros below them. An
// index too large for the depth is cut to its low bits rather than spilling
// into its neighbours (the stream refuses such frames before writing).
template <unsigned depth>
void indexedPacked(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  constexpr unsigned pixelsPerByte = 8 / depth;
  constexpr unsigned indexMask = (1u << depth) - 1;
  const uint8_t* indices = image.pixels.Row(row);
  unsigned accumulator = 0;
  unsigned count = 0;
  for (size_t c = 0; c < width; ++c) {
    accumulator = (accumulator << depth) | (indices[c] & indexMask);
    if (++count == pixelsPerByte) {
      *out++ = static_cast<uint8_t>(accumulator);
      accumulator = 0;
      count = 0;
    }
  }
  if (count != 0) *out = static_cast<uint8_t>(accumulator << (depth * (pixelsPerByte - count)));
}

// The row copies: the stored bytes already are the samples.

template <size_t bytesPerPixel>
void copyRow(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  std::memcpy(out, image.pixels.Row(row), width * bytesPerPixel);
}

// Premultiplied Rgba8 into TruecolourAlpha8: an opaque or fully transparent
// pixel is its own straight form (transparent as zeros); a partly transparent
// one is made straight by the picture model. A picture known to be opaque is
// copied as it is.
void premul8ToTruecolourAlpha8(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const uint8_t* in = image.pixels.Row(row);
  if (image.knownOpaque) {
    std::memcpy(out, in, 4 * width);
    return;
  }
  const int64_t y = pixelY(image, row);
  for (size_t c = 0; c < width; ++c) {
    const uint8_t* pixel = in + 4 * c;
    uint8_t* straight = out + 4 * c;
    if (pixel[3] == 255) {
      std::memcpy(straight, pixel, 4);
    } else if (pixel[3] == 0) {
      std::memset(straight, 0, 4);
    } else {
      const image::Rgba8 colour = image::ToStraight8(image, pixelX(image, c), y);
      straight[0] = colour.r;
      straight[1] = colour.g;
      straight[2] = colour.b;
      straight[3] = colour.a;
    }
  }
}

// Gray8 into TruecolourAlpha8: each sample three times, opaque.
void grey8ToTruecolourAlpha8(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const uint8_t* in = image.pixels.Row(row);
  for (size_t c = 0; c < width; ++c) {
    out[4 * c] = in[c];
    out[4 * c + 1] = in[c];
    out[4 * c + 2] = in[c];
    out[4 * c + 3] = 255;
  }
}

// Rgba8 into Truecolour8: the first three bytes of each pixel; the alpha a
// Truecolour stream drops is always 255 there.
void rgba8ToTruecolour8(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  ChosenRowKernels().dropAlpha(image.pixels.Row(row), width, out);
}

// The YCbCr and Cmyk rows go a block of pixels at a time through the block
// kernels; a YCbCr block's chroma is first widened to one sample a pixel
// (unless it already has one).

constexpr size_t bytesPerPixelOf(ColourSamples samples) {
  return (colour_blocks::HasAlpha(samples) ? 4 : 3) * (colour_blocks::IsWide(samples) ? 2 : 1);
}

template <ColourSamples samples>
void cmykRow(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  constexpr size_t bytesPerPixel = bytesPerPixelOf(samples);
  const CmykBlockKernel kernel = ChosenRowKernels().cmykBlock[static_cast<size_t>(samples)];
  const uint8_t* in = image.pixels.Row(row);
  for (size_t c = 0; c < width; c += colourBlockPixels) {
    kernel(in + 4 * c, std::min(colourBlockPixels, width - c), out + bytesPerPixel * c);
  }
}

// Each chroma sample `horizontal` times over, for the pixels
// [start, start + count) of a row whose chroma sample k serves pixels
// [k * horizontal, (k + 1) * horizontal).
template <unsigned horizontal>
void widenChroma(const uint8_t* chroma, size_t start, size_t count, uint8_t* wide) {
  const uint8_t* sample = chroma + start / horizontal;
  size_t done = 0;
  // The rest of the sample that serves `start`.
  if (const size_t skipped = start % horizontal; skipped != 0) {
    done = std::min(horizontal - skipped, count);
    std::memset(wide, *sample++, done);
  }
  const size_t whole = (count - done) / horizontal;
  uint8_t* out = wide + done;
  for (size_t k = 0; k < whole; ++k) {
    for (unsigned t = 0; t < horizontal; ++t) out[k * horizontal + t] = sample[k];
  }
  done += whole * horizontal;
  // The first pixels of a sample that serves pixels beyond the range.
  if (done < count) std::memset(wide + done, sample[whole], count - done);
}

// One YCbCr row at `horizontal` luma pixels a chroma sample (any vertical
// ratio). Pixel x takes chroma column x / h - min_x / h; with min_x not
// negative that is (min_x % h + c) / h for the row's pixel c, the position
// widenChroma is given.
template <unsigned horizontal, ColourSamples samples>
void ycbcrRow(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  static_assert(colourBlockPixels % horizontal == 0);
  constexpr size_t bytesPerPixel = bytesPerPixelOf(samples);
  const YCbCrBlockKernel kernel = ChosenRowKernels().ycbcrBlock[static_cast<size_t>(samples)];
  const int64_t vertical = image::RatioOf(image.subsampling).vertical;
  const size_t chromaRow =
      static_cast<size_t>(pixelY(image, row) / vertical - image.bounds.min_y / vertical);
  const uint8_t* luma = image.y.Row(row);
  const uint8_t* cb = image.cb.Row(chromaRow);
  const uint8_t* cr = image.cr.Row(chromaRow);
  const size_t phase = static_cast<size_t>(image.bounds.min_x % horizontal);
  for (size_t c = 0; c < width; c += colourBlockPixels) {
    const size_t count = std::min(colourBlockPixels, width - c);
    if constexpr (horizontal == 1) {
      kernel(luma + c, cb + c, cr + c, count, out + bytesPerPixel * c);
    } else {
      uint8_t cbWide[colourBlockPixels];
      uint8_t crWide[colourBlockPixels];
      widenChroma<horizontal>(cb, phase + c, count, cbWide);
      widenChroma<horizontal>(cr, phase + c, count, crWide);
      kernel(luma + c, cbWide, crWide, count, out + bytesPerPixel * c);
    }
  }
}

// The YCbCr builder for the picture's horizontal ratio, or nullptr. A negative
// min_x, where pixel x's chroma column x / h - min_x / h rounds towards zero on
// both sides of it, is left to the per-pixel reference unless every pixel has a
// chroma sample of its own.
template <ColourSamples samples>
RowBuilder ycbcrRowFor(const DecodedImage& image) {
  switch (image::RatioOf(image.subsampling).horizontal) {
    case 1:
      return ycbcrRow<1, samples>;
    case 2:
      return image.bounds.min_x >= 0 ? ycbcrRow<2, samples> : nullptr;
    case 4:
      return image.bounds.min_x >= 0 ? ycbcrRow<4, samples> : nullptr;
  }
  return nullptr;
}

RowBuilder ycbcrBuilder(const DecodedImage& image, EncodingKind kind) {
  switch (kind) {
    case EncodingKind::Truecolour8:
      return ycbcrRowFor<ColourSamples::Rgb8>(image);
    case EncodingKind::TruecolourAlpha8:
      return ycbcrRowFor<ColourSamples::Rgba8>(image);
    case EncodingKind::Truecolour16:
      return ycbcrRowFor<ColourSamples::Rgb16>(image);
    case EncodingKind::TruecolourAlpha16:
      return ycbcrRowFor<ColourSamples::Rgba16>(image);
    default:
      return nullptr;
  }
}

RowBuilder cmykBuilder(EncodingKind kind) {
  switch (kind) {
    case EncodingKind::Truecolour8:
      return cmykRow<ColourSamples::Rgb8>;
    case EncodingKind::TruecolourAlpha8:
      return cmykRow<ColourSamples::Rgba8>;
    case EncodingKind::Truecolour16:
      return cmykRow<ColourSamples::Rgb16>;
    case EncodingKind::TruecolourAlpha16:
      return cmykRow<ColourSamples::Rgba16>;
    default:
      return nullptr;
  }
}

RowBuilder perPixelBuilder(EncodingKind kind) {
  struct Row {
    EncodingKind key;
    RowBuilder build;
  };
  constexpr Row table[] = {
      {EncodingKind::Greyscale8, greyscale8PerPixel},
      {EncodingKind::Greyscale16, greyscale16PerPixel},
      {EncodingKind::Truecolour8, truecolour8PerPixel},
      {EncodingKind::Truecolour16, truecolour16PerPixel},
      {EncodingKind::TruecolourAlpha8, truecolourAlpha8PerPixel},
      {EncodingKind::TruecolourAlpha16, truecolourAlpha16PerPixel},
      {EncodingKind::Indexed1, indexedPacked<1>},
      {EncodingKind::Indexed2, indexedPacked<2>},
      {EncodingKind::Indexed4, indexedPacked<4>},
      {EncodingKind::Indexed8, indexedPacked<8>},
  };
  static_assert(base::KeyedInOrder(table, EncodingKind::Indexed8));
  return table[static_cast<size_t>(kind)].build;
}

// A specialised builder for the frame's layout and kind, or nullptr.
RowBuilder specialisedBuilder(const DecodedImage& image, EncodingKind kind) {
  const PixelLayout layout = image.layout;
  if (layout == PixelLayout::YCbCr) return ycbcrBuilder(image, kind);
  if (layout == PixelLayout::Cmyk) return cmykBuilder(kind);
  switch (kind) {
    case EncodingKind::Greyscale8:
      if (layout == PixelLayout::Gray8) return copyRow<1>;
      break;
    case EncodingKind::Truecolour8:
      if (layout == PixelLayout::Rgba8Premul || layout == PixelLayout::Rgba8Straight)
        return rgba8ToTruecolour8;
      break;
    case EncodingKind::TruecolourAlpha8:
      if (layout == PixelLayout::Rgba8Straight) return copyRow<4>;
      if (layout == PixelLayout::Rgba8Premul) return premul8ToTruecolourAlpha8;
      if (layout == PixelLayout::Gray8) return grey8ToTruecolourAlpha8;
      break;
    case EncodingKind::Indexed8:
      if (layout == PixelLayout::Paletted) return copyRow<1>;
      break;
    default:
      break;
  }
  return nullptr;
}

}  // namespace

void BuildScanlines(const DecodedImage& image, EncodingKind kind, const FrameGeometry& geometry,
                    RowBuilders builders, std::span<uint8_t> rows) {
  RowBuilder build = builders == RowBuilders::SpecialisedWhereAvailable
                         ? specialisedBuilder(image, kind)
                         : nullptr;
  if (build == nullptr) build = perPixelBuilder(kind);
  for (size_t r = 0; r < geometry.height; ++r) {
    uint8_t* scanline = rows.data() + r * geometry.rowBytes;
    scanline[0] = 0;  // filter type None
    if (geometry.width != 0) build(image, r, geometry.width, scanline + 1);
  }
}

}  // namespace zip2apng::apng_writer
