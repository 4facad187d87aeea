// The PNG/APNG decoder: the signature, then chunks up to IEND, each CRC
// verified. The picture the IDAT chunks carry is unfiltered row by row into
// the layout its colour type, depth and tRNS give; every fdAT frame is
// inflated and checked row by row (filter bytes, amount of data, the stream's
// end), then dropped.
#include "image/png/decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/checked_size.h"
#include "image/png/chunks.h"
#include "image/png/compressed_stream.h"
#include "image/png/format.h"
#include "image/png/messages.h"
#include "image/png/scanlines.h"

namespace zip2apng::image::png {
namespace {

using image::PixelLayout;
using scanlines::RowKind;

// What each colour type and depth becomes, without and with a tRNS chunk
// (greyscale and truecolour with alpha refuse tRNS, so their second pair
// repeats the first).
struct PixelFormat {
  ColourType colourType;
  uint8_t bitDepth;
  PixelLayout layout;
  RowKind kind;
  PixelLayout keyedLayout;
  RowKind keyedKind;
};

// One row per colour type and depth the format allows.
constexpr std::array<PixelFormat, 15> pixelFormats = [] {
  using enum ColourType;
  using enum PixelLayout;
  using enum RowKind;
  return std::array<PixelFormat, 15>{{
      {Greyscale, 1, Gray8, GreyBits, Rgba8Straight, GreyBitsKey},
      {Greyscale, 2, Gray8, GreyBits, Rgba8Straight, GreyBitsKey},
      {Greyscale, 4, Gray8, GreyBits, Rgba8Straight, GreyBitsKey},
      {Greyscale, 8, Gray8, Copy, Rgba8Straight, Grey8Key},
      {Greyscale, 16, Gray16, Copy, Rgba16Straight, Grey16Key},
      {Truecolour, 8, Rgba8Premul, Rgb8, Rgba8Straight, Rgb8Key},
      {Truecolour, 16, Rgba16Premul, Rgb16, Rgba16Straight, Rgb16Key},
      {Indexed, 1, Paletted, IndexBits, Paletted, IndexBits},
      {Indexed, 2, Paletted, IndexBits, Paletted, IndexBits},
      {Indexed, 4, Paletted, IndexBits, Paletted, IndexBits},
      {Indexed, 8, Paletted, Copy, Paletted, Copy},
      {GreyscaleAlpha, 8, Rgba8Straight, GreyAlpha8, Rgba8Straight, GreyAlpha8},
      {GreyscaleAlpha, 16, Rgba16Straight, GreyAlpha16, Rgba16Straight, GreyAlpha16},
      {TruecolourAlpha, 8, Rgba8Straight, Copy, Rgba8Straight, Copy},
      {TruecolourAlpha, 16, Rgba16Straight, Copy, Rgba16Straight, Copy},
  }};
}();

const PixelFormat* findPixelFormat(ColourType colourType, uint8_t bitDepth) {
  for (const PixelFormat& format : pixelFormats)
    if (format.colourType == colourType && format.bitDepth == bitDepth) return &format;
  return nullptr;
}

// Adam7: each pass's first column and row and its steps.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass adam7Passes[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass wholePicture[] = {{0, 0, 1, 1}};

uint32_t passExtent(uint32_t size, uint32_t start, uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

struct Size {
  uint32_t width = 0, height = 0;
};

// A width and height from IHDR or fcTL: both positive as signed 32-bit numbers,
// and width * height * 8 within a signed 64-bit number (the product of two
// 31-bit numbers cannot wrap 64 bits).
base::Result<Size> sizeOf(const uint8_t* bytes) {
  const uint32_t width = base::LoadBe32(bytes), height = base::LoadBe32(bytes + 4);
  constexpr uint32_t largest = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (width == 0 || height == 0 || width > largest || height > largest)
    return {{}, ErrNonPositiveDimension};
  if (static_cast<uint64_t>(width) * height > static_cast<uint64_t>(INT64_MAX) / 8)
    return {{}, ErrDimensionOverflow};
  return {{width, height}, {}};
}

// Bytes of one stored row of `width` pixels, filter byte excluded: below 2^34,
// so exact in 64 bits whatever the width of size_t.
uint64_t rowBytesOf(uint32_t width, uint8_t bitsPerPixel) {
  return (static_cast<uint64_t>(width) * bitsPerPixel + 7) / 8;
}

struct DecoderState {
  explicit DecoderState(std::span<const uint8_t> stream) : reader(stream, signature.size()) {}

  ChunkReader reader;
  CompressedStream stream;

  bool seenHeader = false;
  bool seenPalette = false;
  bool seenTransparency = false;
  bool pictureDone = false;  // the IDAT picture has been read
  bool seenFrameData = false;
  bool framePending = false;  // an fcTL after the picture awaits its fdAT data

  uint8_t bitDepth = 0;
  uint8_t bitsPerPixel = 0;
  bool interlaced = false;
  const PixelFormat* format = nullptr;
  Size pictureSize;
  Size frameSize;

  std::vector<image::PaletteColour> palette;
  std::vector<uint8_t> paletteAlphas;
  scanlines::ColourKey key;

  image::DecodedImage image;
  uint8_t largestIndex = 0;
};

// The picture's pixels and the rows decodePicture works in: zeros standing for
// the row above a pass's first, two rows to unfilter into in turn (unless rows
// are unfiltered in place in the picture) and, for an interlaced picture whose
// rows need converting, a row of converted pass pixels.
struct PictureBuffers {
  base::ByteBuffer zeroRow, rowA, rowB, passRow, pixels;
};

base::Result<PictureBuffers> allocatePicture(size_t storedRowBytes, size_t stride, size_t height,
                                             bool unfilterInPlace, bool convertPassRows) {
  PictureBuffers b;
  const struct {
    base::ByteBuffer* buffer;
    size_t count, unitBytes;
  } wanted[] = {
      {&b.zeroRow, storedRowBytes, 1},
      {&b.rowA, unfilterInPlace ? 0 : storedRowBytes, 1},
      {&b.rowB, unfilterInPlace ? 0 : storedRowBytes, 1},
      {&b.passRow, convertPassRows ? stride : 0, 1},
      {&b.pixels, height, stride},
  };
  for (const auto& [buffer, count, unitBytes] : wanted) {
    auto [allocated, err] = base::ByteBuffer::Zeroed(count, unitBytes);
    if (err) return {{}, err};
    *buffer = std::move(allocated);
  }
  return {std::move(b), {}};
}

// Copies pixels of `Bytes` bytes from a pass row to every `step`-th pixel of a
// picture row.
template <size_t Bytes>
void scatterFixed(const uint8_t* passRow, uint8_t* pictureRow, size_t count, size_t step) {
  for (size_t i = 0; i < count; ++i)
    std::memcpy(pictureRow + i * step * Bytes, passRow + i * Bytes, Bytes);
}

void scatter(const uint8_t* passRow, uint8_t* pictureRow, size_t count, size_t step,
             size_t pixelBytes) {
  switch (pixelBytes) {
    case 1: return scatterFixed<1>(passRow, pictureRow, count, step);
    case 2: return scatterFixed<2>(passRow, pictureRow, count, step);
    case 4: return scatterFixed<4>(passRow, pictureRow, count, step);
    default: return scatterFixed<8>(passRow, pictureRow, count, step);
  }
}

// Reads the IDAT picture, starting at the reader's position (its first IDAT).
base::Error decodePicture(DecoderState& s) {
  const PixelFormat& format = *s.format;
  const PixelLayout layout = s.seenTransparency ? format.keyedLayout : format.layout;
  const RowKind kind = s.seenTransparency ? format.keyedKind : format.kind;
  const uint32_t width = s.pictureSize.width, height = s.pictureSize.height;
  const size_t pixelBytes = image::BytesPerPixel(layout);
  // With a 32-bit size_t a row of the largest pictures does not fit in memory.
  const std::optional<size_t> pictureStride = base::CheckedMul(width, pixelBytes);
  const uint64_t rowBytes64 = rowBytesOf(width, s.bitsPerPixel);
  if (!pictureStride || rowBytes64 >= std::numeric_limits<size_t>::max())
    return base::ErrOutOfMemory;
  const size_t stride = *pictureStride;
  const size_t fullRowBytes = static_cast<size_t>(rowBytes64);
  const size_t filterBpp = std::max<size_t>(1, s.bitsPerPixel / 8);
  // Non-interlaced rows already in the layout are unfiltered in place in the picture.
  const bool inPlace = kind == RowKind::Copy && !s.interlaced;
  const bool paletted = layout == PixelLayout::Paletted;

  if (base::Error err = s.stream.Begin(s.reader, tagIDAT, fullRowBytes + 1)) return err;

  // The buffers are allocated once the first row has arrived, so a large
  // declared size over a short stream costs nothing.
  PictureBuffers b;
  bool allocated = false;

  const std::span<const Pass> passes =
      s.interlaced ? std::span<const Pass>(adam7Passes) : std::span<const Pass>(wholePicture);
  for (const Pass& pass : passes) {
    const uint32_t passWidth = passExtent(width, pass.x0, pass.dx);
    const uint32_t passHeight = passExtent(height, pass.y0, pass.dy);
    if (passWidth == 0 || passHeight == 0) continue;  // an empty pass stores no rows
    const size_t rowBytes = static_cast<size_t>(rowBytesOf(passWidth, s.bitsPerPixel));
    const uint8_t* previous = nullptr;
    for (uint32_t j = 0; j < passHeight; ++j) {
      if (base::Error err = s.stream.Need(rowBytes + 1)) return err;
      if (!allocated) {
        auto [buffers, err] = allocatePicture(fullRowBytes, stride, height, inPlace,
                                              s.interlaced && kind != RowKind::Copy);
        if (err) return err;
        b = std::move(buffers);
        s.image.pixels = {std::move(b.pixels), stride};
        allocated = true;
      }
      const uint8_t* stored = s.stream.Data();
      const uint8_t filterType = stored[0];
      if (filterType > 4) return ErrBadFilterType;
      uint8_t* pictureRow = s.image.pixels.Row(pass.y0 + static_cast<size_t>(j) * pass.dy);
      uint8_t* unfiltered = inPlace ? pictureRow : (j % 2 ? b.rowB.data() : b.rowA.data());
      scanlines::Unfilter(filterType, stored + 1, previous ? previous : b.zeroRow.data(), unfiltered,
                          rowBytes, filterBpp);
      s.stream.Consume(rowBytes + 1);
      previous = unfiltered;

      const uint8_t* pixels = unfiltered;
      if (kind != RowKind::Copy) {
        uint8_t* converted = s.interlaced ? b.passRow.data() : pictureRow;
        scanlines::ConvertRow(kind, unfiltered, converted, passWidth, format.bitDepth, s.key);
        pixels = converted;
      }
      if (s.interlaced)
        scatter(pixels, pictureRow + pass.x0 * pixelBytes, passWidth, pass.dx, pixelBytes);
      if (paletted)
        s.largestIndex = std::max(s.largestIndex, scanlines::LargestByte(pixels, passWidth));
    }
  }
  if (base::Error err = s.stream.ConfirmEnd()) return err;

  s.image.bounds = {0, 0, width, height};
  s.image.layout = layout;
  return {};
}

// Inflates one fdAT frame of `size`, starting at the reader's position (its
// first fdAT), and checks its rows' filter bytes and amount of data.
base::Error verifyFrame(DecoderState& s, Size size) {
  if (base::Error err = s.stream.Begin(s.reader, tagFDAT, 1)) return err;
  const std::span<const Pass> passes =
      s.interlaced ? std::span<const Pass>(adam7Passes) : std::span<const Pass>(wholePicture);
  for (const Pass& pass : passes) {
    const uint32_t passWidth = passExtent(size.width, pass.x0, pass.dx);
    const uint32_t passHeight = passExtent(size.height, pass.y0, pass.dy);
    if (passWidth == 0 || passHeight == 0) continue;
    // Counted in 64 bits: the rows pass through without being held.
    const uint64_t rowBytes = rowBytesOf(passWidth, s.bitsPerPixel);
    for (uint32_t j = 0; j < passHeight; ++j) {
      if (base::Error err = s.stream.Need(1)) return err;
      if (s.stream.Data()[0] > 4) return ErrBadFilterType;
      s.stream.Consume(1);
      for (uint64_t left = rowBytes; left > 0;) {
        if (base::Error err = s.stream.Need(1)) return err;
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(left, s.stream.Available()));
        s.stream.Consume(taken);
        left -= taken;
      }
    }
  }
  return s.stream.ConfirmEnd();
}

base::Error readHeader(DecoderState& s, std::span<const uint8_t> data) {
  if (s.seenHeader) return ErrChunkOrder;
  if (data.size() != 13) return ErrBadIhdrLength;
  const uint8_t bitDepth = data[8], colourType = data[9];
  if (data[10] != 0) return ErrCompressionMethod;
  if (data[11] != 0) return ErrFilterMethod;
  if (data[12] > 1) return ErrInterlaceMethod;
  auto [size, sizeErr] = sizeOf(data.data());
  if (sizeErr) return sizeErr;
  s.pictureSize = size;
  s.format = findPixelFormat(static_cast<ColourType>(colourType), bitDepth);
  if (!s.format) return UnsupportedDepthAndType(bitDepth, colourType);
  s.bitDepth = bitDepth;
  s.bitsPerPixel = BitsPerPixel(s.format->colourType, bitDepth);
  s.interlaced = data[12] == 1;
  s.seenHeader = true;
  return {};
}

base::Error readPalette(DecoderState& s, std::span<const uint8_t> data) {
  // A second of PLTE and tRNS is refused in every colour type: an indexed
  // image needs PLTE first, the others may carry only one of the two.
  if (!s.seenHeader || s.pictureDone || s.seenPalette || s.seenTransparency)
    return ErrChunkOrder;
  const ColourType colourType = s.format->colourType;
  if (colourType == ColourType::Greyscale || colourType == ColourType::GreyscaleAlpha)
    return ErrPlteColourType;
  const size_t entries = data.size() / 3;
  const size_t largest = colourType == ColourType::Indexed ? size_t{1} << s.bitDepth : 256;
  if (data.size() % 3 != 0 || entries == 0 || entries > std::min<size_t>(largest, 256))
    return ErrBadPlteLength;
  s.seenPalette = true;
  if (colourType != ColourType::Indexed) return {};  // a suggested palette: no effect
  s.palette.resize(entries);
  for (size_t i = 0; i < entries; ++i)
    s.palette[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2], 255, false};
  return {};
}

base::Error readTransparency(DecoderState& s, std::span<const uint8_t> data) {
  if (!s.seenHeader || s.pictureDone || s.seenTransparency) return ErrChunkOrder;
  const ColourType colourType = s.format->colourType;
  if (colourType != ColourType::Indexed && s.seenPalette) return ErrChunkOrder;
  switch (colourType) {
    case ColourType::Greyscale:
      if (data.size() != 2) return ErrBadTrnsLength;
      s.key.grey = base::LoadBe16(data.data());
      break;
    case ColourType::Truecolour:
      if (data.size() != 6) return ErrBadTrnsLength;
      s.key.red = base::LoadBe16(data.data());
      s.key.green = base::LoadBe16(data.data() + 2);
      s.key.blue = base::LoadBe16(data.data() + 4);
      break;
    case ColourType::Indexed:
      if (data.size() > 256) return ErrBadTrnsLength;
      s.paletteAlphas.assign(data.begin(), data.end());
      break;
    default:
      return ErrTrnsColourType;
  }
  s.seenTransparency = true;
  return {};
}

base::Error readFrameControl(DecoderState& s, std::span<const uint8_t> data) {
  if (data.size() != 26) return ErrBadFctlLength;
  auto [size, sizeErr] = sizeOf(data.data() + 4);
  if (sizeErr) return sizeErr;
  if (s.pictureDone) {
    s.framePending = true;
    s.frameSize = size;
  } else if (s.seenHeader) {
    s.pictureSize = size;  // the first frame's size is the picture's
  }
  return {};
}

// A chunk passed over: its CRC is still verified.
base::Error skipChunk(const Chunk& chunk) {
  if (chunk.length > largestChunkLength) return BadChunkLength(chunk.length);
  if (!chunk.complete) return base::ErrUnexpectedEOF;
  return CrcMatches(chunk) ? base::Error() : ErrInvalidChecksum;
}

// Palette rules: PLTE entries opaque; tRNS alphas held straight, growing the
// palette with black entries where tRNS is longer; then opaque black up to the
// largest index the pixels use.
std::vector<image::PaletteColour> buildPalette(const DecoderState& s) {
  std::vector<image::PaletteColour> palette = s.palette;
  for (size_t i = 0; i < s.paletteAlphas.size(); ++i) {
    if (i == palette.size()) palette.push_back({0, 0, 0, 0, true});
    palette[i].a = s.paletteAlphas[i];
    palette[i].straight = true;
  }
  if (palette.size() <= s.largestIndex) palette.resize(size_t{s.largestIndex} + 1);
  return palette;
}

bool isKnownTag(uint32_t tag) {
  return tag == tagIHDR || tag == tagPLTE || tag == tagTRNS || tag == tagIDAT || tag == tagIEND ||
         tag == tagACTL || tag == tagFCTL || tag == tagFDAT;
}

}  // namespace

base::Result<image::DecodedImage> Decode(std::span<const uint8_t> data) {
  if (data.size() < signature.size() ||
      !std::equal(signature.begin(), signature.end(), data.begin()))
    return {{}, ErrNotPng};

  DecoderState s(data);
  for (;;) {
    const size_t chunkStart = s.reader.Position();
    auto [chunk, chunkErr] = s.reader.Next();
    if (chunkErr) return {{}, chunkErr};
    if (s.framePending && chunk.tag != tagFDAT && isKnownTag(chunk.tag))
      return {{}, UnexpectedChunk(tagFDAT, chunk.tag)};

    base::Error err;
    if (chunk.tag == tagIDAT) {
      if (!s.seenHeader || s.seenFrameData) return {{}, ErrChunkOrder};
      if (s.pictureDone) {
        err = skipChunk(chunk);  // data the picture does not need
      } else {
        s.reader.Rewind(chunkStart);
        err = decodePicture(s);
        s.pictureDone = true;
      }
    } else if (chunk.tag == tagFDAT) {
      if (!s.pictureDone) return {{}, ErrChunkOrder};
      s.seenFrameData = true;
      if (s.framePending) {
        s.reader.Rewind(chunkStart);
        err = verifyFrame(s, s.frameSize);
        s.framePending = false;
      } else {
        err = skipChunk(chunk);  // data no frame asks for
      }
    } else if (!isKnownTag(chunk.tag)) {
      err = skipChunk(chunk);
    } else if (!chunk.complete) {
      err = base::ErrUnexpectedEOF;
    } else if (!CrcMatches(chunk)) {
      err = ErrInvalidChecksum;
    } else if (chunk.tag == tagIHDR) {
      err = readHeader(s, chunk.data);
    } else if (chunk.tag == tagPLTE) {
      err = readPalette(s, chunk.data);
    } else if (chunk.tag == tagTRNS) {
      err = readTransparency(s, chunk.data);
    } else if (chunk.tag == tagACTL) {
      if (s.pictureDone) return {{}, ErrChunkOrder};
      if (chunk.length != 8) err = ErrBadActlLength;
    } else if (chunk.tag == tagFCTL) {
      err = readFrameControl(s, chunk.data);
    } else {  // IEND
      if (!s.pictureDone) return {{}, ErrChunkOrder};
      if (chunk.length != 0) return {{}, ErrBadIendLength};
      if (s.image.layout == PixelLayout::Paletted) s.image.palette = buildPalette(s);
      return {std::move(s.image), {}};
    }
    if (err) return {{}, err};
  }
}

}  // namespace zip2apng::image::png
