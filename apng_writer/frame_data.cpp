#include "apng_writer/frame_data.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "apng_writer/row_kernels.h"
#include "base/byte_order.h"
#include "base/checked_size.h"
#include "base/keyed_table.h"
#include "base/multiversion.h"
#include "image/colour.h"

namespace zip2apng::apng_writer {
namespace {

using image::DecodedImage;
using image::PixelLayout;

constexpr int compressionLevel = 6;

// Fills the `width` pixels of scanline `row` (0 is the top row), the bytes after
// its filter byte. One is chosen per frame, so no per-pixel dispatch remains.
using RowBuilder = void (*)(const DecodedImage& image, size_t row, size_t width, uint8_t* out);

int64_t pixelY(const DecodedImage& image, size_t row) {
  return image.bounds.min_y + static_cast<int64_t>(row);
}
int64_t pixelX(const DecodedImage& image, size_t column) {
  return image.bounds.min_x + static_cast<int64_t>(column);
}

// The per-pixel route: every sample from the picture model's conversions.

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

// Rgba8 into Truecolour8: the first three bytes of each pixel; the alpha a
// Truecolour stream drops is always 255 there. The fastest version the
// processor runs (apng_writer/row_kernels.h).
void rgba8ToTruecolour8(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  static const DropAlphaKernel fastest = DropAlphaVersions().back().run;
  fastest(image.pixels.Row(row), width, out);
}

// The YCbCr rows, one builder for every subsampling: a block of pixels at a
// time, the block's chroma is first widened to one sample a pixel (unless it
// already has one), then the formula runs over the block into an array of
// samples in stream order, a layout the compiler vectorises (byte-wise stores
// of six bytes a pixel it does not), and the array is copied into the scanline.
constexpr size_t colourBlockPixels = 256;

// The samples a YCbCr or Cmyk pixel gives in each kind that has a colour of its
// own. The canonical colour is opaque, so alpha is all ones and premultiplied and
// straight colour agree; 8-bit samples are the 16-bit ones' top bytes.
enum class ColourSamples : uint8_t { Rgb8, Rgba8, Rgb16, Rgba16 };

constexpr uint16_t streamOrder16(uint16_t v) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<uint16_t>(v << 8 | v >> 8);
  return v;
}

// `count` (at most colourBlockPixels) pixels with one Cb and Cr sample each.
template <ColourSamples samples>
[[gnu::always_inline]] inline void ycbcrBlock(const uint8_t* luma, const uint8_t* cb,
                                              const uint8_t* cr, size_t count, uint8_t* out) {
  constexpr bool alpha = samples == ColourSamples::Rgba8 || samples == ColourSamples::Rgba16;
  constexpr size_t channels = alpha ? 4 : 3;
  if constexpr (samples == ColourSamples::Rgb16 || samples == ColourSamples::Rgba16) {
    uint16_t block[channels * colourBlockPixels];
    for (size_t i = 0; i < count; ++i) {
      const image::Rgb16 rgb = image::YCbCrToRgb16(luma[i], cb[i], cr[i]);
      block[channels * i] = streamOrder16(rgb.r);
      block[channels * i + 1] = streamOrder16(rgb.g);
      block[channels * i + 2] = streamOrder16(rgb.b);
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

// The kernels proper, also built for AVX2 (base/multiversion.h).
ZIP2APNG_AVX2_CLONES void ycbcrBlockRgb8(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                         size_t count, uint8_t* out) {
  ycbcrBlock<ColourSamples::Rgb8>(luma, cb, cr, count, out);
}
ZIP2APNG_AVX2_CLONES void ycbcrBlockRgba8(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                          size_t count, uint8_t* out) {
  ycbcrBlock<ColourSamples::Rgba8>(luma, cb, cr, count, out);
}
ZIP2APNG_AVX2_CLONES void ycbcrBlockRgb16(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                          size_t count, uint8_t* out) {
  ycbcrBlock<ColourSamples::Rgb16>(luma, cb, cr, count, out);
}
ZIP2APNG_AVX2_CLONES void ycbcrBlockRgba16(const uint8_t* luma, const uint8_t* cb,
                                           const uint8_t* cr, size_t count, uint8_t* out) {
  ycbcrBlock<ColourSamples::Rgba16>(luma, cb, cr, count, out);
}

using YCbCrBlockKernel = void (*)(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                                  size_t count, uint8_t* out);

// The Cmyk rows. With a and w the complements of an ink and of K (255 - ink and
// 255 - K), the CMYK formula floor((65535 - ink * 257) * (65535 - K * 257) / 65535)
// is floor(a * w * 257 / 255) = a * w + floor(2 * a * w / 255), and floor(x / 255)
// for every x up to 2 * 255 * 255 is (x + 1 + (x + 1) / 2^8 + (x + 1) / 2^16) / 2^8:
// shifts and adds, which vectorise where the division does not.
constexpr uint16_t cmykChannel16(uint8_t ink, uint32_t white) {
  const uint32_t product = (255u - ink) * white;
  const uint32_t next = 2 * product + 1;
  return static_cast<uint16_t>(product + ((next + (next >> 8) + (next >> 16)) >> 8));
}

// `count` (at most colourBlockPixels) Cmyk pixels, into a block of samples in
// stream order as the YCbCr rows do.
template <ColourSamples samples>
[[gnu::always_inline]] inline void cmykBlock(const uint8_t* in, size_t count, uint8_t* out) {
  constexpr bool alpha = samples == ColourSamples::Rgba8 || samples == ColourSamples::Rgba16;
  constexpr size_t channels = alpha ? 4 : 3;
  if constexpr (samples == ColourSamples::Rgb16 || samples == ColourSamples::Rgba16) {
    uint16_t block[channels * colourBlockPixels];
    for (size_t i = 0; i < count; ++i) {
      const uint32_t white = 255u - in[4 * i + 3];
      block[channels * i] = streamOrder16(cmykChannel16(in[4 * i], white));
      block[channels * i + 1] = streamOrder16(cmykChannel16(in[4 * i + 1], white));
      block[channels * i + 2] = streamOrder16(cmykChannel16(in[4 * i + 2], white));
      if constexpr (alpha) block[channels * i + 3] = 0xffff;
    }
    std::memcpy(out, block, 2 * channels * count);
  } else {
    uint8_t block[channels * colourBlockPixels];
    for (size_t i = 0; i < count; ++i) {
      const uint32_t white = 255u - in[4 * i + 3];
      block[channels * i] = static_cast<uint8_t>(cmykChannel16(in[4 * i], white) >> 8);
      block[channels * i + 1] = static_cast<uint8_t>(cmykChannel16(in[4 * i + 1], white) >> 8);
      block[channels * i + 2] = static_cast<uint8_t>(cmykChannel16(in[4 * i + 2], white) >> 8);
      if constexpr (alpha) block[channels * i + 3] = 0xff;
    }
    std::memcpy(out, block, channels * count);
  }
}

// The kernels proper, also built for AVX2 (base/multiversion.h).
ZIP2APNG_AVX2_CLONES void cmykBlockRgb8(const uint8_t* in, size_t count, uint8_t* out) {
  cmykBlock<ColourSamples::Rgb8>(in, count, out);
}
ZIP2APNG_AVX2_CLONES void cmykBlockRgba8(const uint8_t* in, size_t count, uint8_t* out) {
  cmykBlock<ColourSamples::Rgba8>(in, count, out);
}
ZIP2APNG_AVX2_CLONES void cmykBlockRgb16(const uint8_t* in, size_t count, uint8_t* out) {
  cmykBlock<ColourSamples::Rgb16>(in, count, out);
}
ZIP2APNG_AVX2_CLONES void cmykBlockRgba16(const uint8_t* in, size_t count, uint8_t* out) {
  cmykBlock<ColourSamples::Rgba16>(in, count, out);
}

using CmykBlockKernel = void (*)(const uint8_t* in, size_t count, uint8_t* out);

template <CmykBlockKernel kernel, size_t bytesPerPixel>
void cmykRow(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  const uint8_t* in = image.pixels.Row(row);
  for (size_t c = 0; c < width; c += colourBlockPixels) {
    kernel(in + 4 * c, std::min(colourBlockPixels, width - c), out + bytesPerPixel * c);
  }
}

RowBuilder cmykBuilder(EncodingKind kind) {
  switch (kind) {
    case EncodingKind::Truecolour8:
      return cmykRow<cmykBlockRgb8, 3>;
    case EncodingKind::TruecolourAlpha8:
      return cmykRow<cmykBlockRgba8, 4>;
    case EncodingKind::Truecolour16:
      return cmykRow<cmykBlockRgb16, 6>;
    case EncodingKind::TruecolourAlpha16:
      return cmykRow<cmykBlockRgba16, 8>;
    default:
      return nullptr;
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
template <unsigned horizontal, YCbCrBlockKernel kernel, size_t bytesPerPixel>
void ycbcrRow(const DecodedImage& image, size_t row, size_t width, uint8_t* out) {
  static_assert(colourBlockPixels % horizontal == 0);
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

// The YCbCr builder for the picture's horizontal ratio and the kind, or nullptr
// for a kind without one. A negative min_x, where pixel x's chroma column
// x / h - min_x / h rounds towards zero on both sides of it, is left to the
// per-pixel route unless every pixel has a chroma sample of its own.
template <YCbCrBlockKernel kernel, size_t bytesPerPixel>
RowBuilder ycbcrBuilderFor(const DecodedImage& image) {
  switch (image::RatioOf(image.subsampling).horizontal) {
    case 1:
      return ycbcrRow<1, kernel, bytesPerPixel>;
    case 2:
      return image.bounds.min_x >= 0 ? ycbcrRow<2, kernel, bytesPerPixel> : nullptr;
    case 4:
      return image.bounds.min_x >= 0 ? ycbcrRow<4, kernel, bytesPerPixel> : nullptr;
  }
  return nullptr;
}

RowBuilder ycbcrBuilder(const DecodedImage& image, EncodingKind kind) {
  switch (kind) {
    case EncodingKind::Truecolour8:
      return ycbcrBuilderFor<ycbcrBlockRgb8, 3>(image);
    case EncodingKind::TruecolourAlpha8:
      return ycbcrBuilderFor<ycbcrBlockRgba8, 4>(image);
    case EncodingKind::Truecolour16:
      return ycbcrBuilderFor<ycbcrBlockRgb16, 6>(image);
    case EncodingKind::TruecolourAlpha16:
      return ycbcrBuilderFor<ycbcrBlockRgba16, 8>(image);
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
RowBuilder fastBuilder(const DecodedImage& image, EncodingKind kind) {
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
      break;
    case EncodingKind::Indexed8:
      if (layout == PixelLayout::Paletted) return copyRow<1>;
      break;
    default:
      break;
  }
  return nullptr;
}

// An extent as a count of pixels (0 for an empty one), or nothing when it does
// not fit in size_t, as happens on a 32-bit target.
std::optional<size_t> pixelCount(int64_t extent) {
  if (extent <= 0) return 0;
  if (static_cast<uint64_t>(extent) > std::numeric_limits<size_t>::max()) return std::nullopt;
  return static_cast<size_t>(extent);
}

// Replaces `buffer` by a larger one when it holds fewer than `bytes`.
base::Error ensureRoom(base::ByteBuffer& buffer, size_t bytes) {
  if (buffer.size() >= bytes) return {};
  auto [larger, err] = base::ByteBuffer::Zeroed(bytes);
  buffer = std::move(larger);
  return err;
}

}  // namespace

void CompressorDeleter::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

base::Result<FrameGeometry> GeometryOf(const DecodedImage& image, EncodingKind kind) {
  const std::optional<size_t> width = pixelCount(image.bounds.Width());
  const std::optional<size_t> height = pixelCount(image.bounds.Height());
  if (!width || !height) return {{}, base::ErrOutOfMemory};
  const std::optional<size_t> rowBits = base::CheckedMul(BitsPerPixelOf(kind), *width);
  const std::optional<size_t> paddedBits = rowBits ? base::CheckedAdd(*rowBits, 7) : std::nullopt;
  if (!paddedBits) return {{}, base::ErrOutOfMemory};
  FrameGeometry g;
  g.width = *width;
  g.height = *height;
  g.rowBytes = 1 + *paddedBits / 8;
  const std::optional<size_t> totalBytes = base::CheckedMul(g.height, g.rowBytes);
  if (!totalBytes) return {{}, base::ErrOutOfMemory};
  g.totalBytes = *totalBytes;
  return {g, {}};
}

void BuildScanlines(const DecodedImage& image, EncodingKind kind, const FrameGeometry& geometry,
                    RowRoute route, std::span<uint8_t> rows) {
  RowBuilder build = route == RowRoute::Fastest ? fastBuilder(image, kind) : nullptr;
  if (build == nullptr) build = perPixelBuilder(kind);
  for (size_t r = 0; r < geometry.height; ++r) {
    uint8_t* scanline = rows.data() + r * geometry.rowBytes;
    scanline[0] = 0;  // filter type None
    if (geometry.width != 0) build(image, r, geometry.width, scanline + 1);
  }
}

base::Result<std::span<const uint8_t>> CompressFrame(const DecodedImage& image, EncodingKind kind,
                                                     FrameDataState& state) {
  if (!state.compressor) {
    state.compressor.reset(libdeflate_alloc_compressor(compressionLevel));
    if (!state.compressor) return {{}, base::ErrOutOfMemory};
  }
  const auto [geometry, sizeErr] = GeometryOf(image, kind);
  if (sizeErr) return {{}, sizeErr};
  if (auto err = ensureRoom(state.rows, geometry.totalBytes)) return {{}, err};
  BuildScanlines(image, kind, geometry, RowRoute::Fastest,
                 state.rows.span().first(geometry.totalBytes));

  const size_t bound = libdeflate_zlib_compress_bound(state.compressor.get(), geometry.totalBytes);
  if (bound < geometry.totalBytes) return {{}, base::ErrOutOfMemory};  // the bound wrapped around
  if (auto err = ensureRoom(state.compressed, bound)) return {{}, err};
  // A frame without rows still gets its complete stream; libdeflate wants a
  // valid pointer even for no input.
  static constexpr uint8_t noInput = 0;
  const void* input = geometry.totalBytes != 0 ? state.rows.data() : &noInput;
  // The output room is the compressor's own bound, so the stream always fits.
  const size_t compressedBytes = libdeflate_zlib_compress(
      state.compressor.get(), input, geometry.totalBytes, state.compressed.data(), bound);
  return {state.compressed.span().first(compressedBytes), {}};
}

}  // namespace zip2apng::apng_writer
