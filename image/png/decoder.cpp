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
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/byte_source.h"
#include "base/checked_size.h"
#include "base/prefault.h"
#include "image/png/chunks.h"
#include "image/png/compressed_stream.h"
#include "image/png/format.h"
#include "image/png/messages.h"
#include "image/png/scanlines.h"
#include "image/stage_set.h"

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

// Each row's key is a pair the format allows, and every such pair has one row.
constexpr bool oneRowPerAllowedPair() {
  for (unsigned colourType = 0; colourType < 8; ++colourType) {
    for (unsigned bitDepth = 0; bitDepth <= 16; ++bitDepth) {
      const auto type = static_cast<ColourType>(colourType);
      int rows = 0;
      for (const PixelFormat& format : pixelFormats)
        rows += format.colourType == type && format.bitDepth == bitDepth;
      if (rows != (BitsPerPixel(type, static_cast<uint8_t>(bitDepth)) != 0 ? 1 : 0)) return false;
    }
  }
  return true;
}
static_assert(oneRowPerAllowedPair());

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

// Where in the stream the decoder stands. The chunks a stage admits, and the
// stage each chunk leads to, are the rows of chunkRules below.
enum class Stage : uint8_t {
  BeforeHeader,  // the signature read, IHDR awaited
  Header,        // IHDR read
  Palette,       // PLTE read
  Transparency,  // tRNS read, after PLTE or without it
  Picture,       // the IDAT picture decoded; more IDAT is passed over
  FramePending,  // an fcTL after the picture awaits its fdAT data
  FrameData,     // fdAT read: IDAT may no longer appear
  End,           // IEND read
};

struct DecoderState {
  DecoderState(std::span<const uint8_t> bytes, Inflation way)
      : reader(bytes, signature.size()), inflation(way) {}

  ChunkReader reader;
  // The run of data chunks being decoded, which `stream` reads.
  DataRun run;
  CompressedStream stream;
  Inflation inflation;
  Stage stage = Stage::BeforeHeader;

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

// For the compressed stream's one-call path: the bytes the rows of a picture
// or frame of `size` take inflated, filter bytes included, over its passes;
// none when streaming is asked for or the sum does not fit in size_t.
std::optional<size_t> inflatedBytesOf(const DecoderState& s, Size size) {
  if (s.inflation == Inflation::StreamingOnly) return std::nullopt;
  const std::span<const Pass> passes =
      s.interlaced ? std::span<const Pass>(adam7Passes) : std::span<const Pass>(wholePicture);
  std::optional<size_t> total = 0;
  for (const Pass& pass : passes) {
    const uint32_t passWidth = passExtent(size.width, pass.x0, pass.dx);
    const uint32_t passHeight = passExtent(size.height, pass.y0, pass.dy);
    if (passWidth == 0 || passHeight == 0) continue;
    const uint64_t storedRowBytes = rowBytesOf(passWidth, s.bitsPerPixel) + 1;
    if (storedRowBytes > std::numeric_limits<size_t>::max()) return std::nullopt;
    const std::optional<size_t> passBytes =
        base::CheckedMul(static_cast<size_t>(storedRowBytes), passHeight);
    total = passBytes ? base::CheckedAdd(*total, *passBytes) : std::nullopt;
    if (!total) return std::nullopt;
  }
  return total;
}

// How the rows of a picture reach its pixels.
enum class RowRoute : uint8_t {
  InPlace,    // unfiltered in the picture: the stored bytes are the layout's
  RgbToRgba,  // RGB 8 unfiltered straight into Rgba8, the picture's row above as theirs
  Converted,  // unfiltered into two rows in turn, then converted into the picture
};

// The picture's pixels and the rows decodePicture works in: zeros standing for
// the row above a pass's first (as wide as the row that reads it), two rows to
// unfilter into in turn (for converted rows only) and, for an interlaced picture
// whose rows need converting, a row of converted pass pixels.
struct PictureBuffers {
  base::ByteBuffer zeroRow, rowA, rowB, passRow, pixels;
};

base::Result<PictureBuffers> allocatePicture(size_t storedRowBytes, size_t stride, size_t height,
                                             RowRoute route, bool convertPassRows) {
  PictureBuffers b;
  const size_t unfilteredRowBytes = route == RowRoute::Converted ? storedRowBytes : 0;
  const struct {
    base::ByteBuffer* buffer;
    size_t count, unitBytes;
  } wanted[] = {
      {&b.zeroRow, route == RowRoute::RgbToRgba ? stride : storedRowBytes, 1},
      {&b.rowA, unfilteredRowBytes, 1},
      {&b.rowB, unfilteredRowBytes, 1},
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

// Copies pixels of `fixedBytes` bytes from a pass row to every `step`-th pixel
// of a picture row.
template <size_t fixedBytes>
void scatterFixed(const uint8_t* passRow, uint8_t* pictureRow, size_t count, size_t step) {
  for (size_t i = 0; i < count; ++i)
    std::memcpy(pictureRow + i * step * fixedBytes, passRow + i * fixedBytes, fixedBytes);
}

void scatter(const uint8_t* passRow, uint8_t* pictureRow, size_t count, size_t step,
             size_t pixelBytes) {
  switch (pixelBytes) {
    case 1:
      return scatterFixed<1>(passRow, pictureRow, count, step);
    case 2:
      return scatterFixed<2>(passRow, pictureRow, count, step);
    case 4:
      return scatterFixed<4>(passRow, pictureRow, count, step);
    default:
      return scatterFixed<8>(passRow, pictureRow, count, step);
  }
}

// Reads the IDAT picture from the run of IDAT chunks.
base::Error decodePicture(DecoderState& s) {
  const PixelFormat& format = *s.format;
  const bool keyed = s.stage == Stage::Transparency;
  const PixelLayout layout = keyed ? format.keyedLayout : format.layout;
  const RowKind kind = keyed ? format.keyedKind : format.kind;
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
  // Non-interlaced rows already in the layout are unfiltered in place in the
  // picture; RGB 8 ones unfiltered into it straight from the stored bytes.
  const RowRoute route = s.interlaced            ? RowRoute::Converted
                         : kind == RowKind::Copy ? RowRoute::InPlace
                         : kind == RowKind::Rgb8 ? RowRoute::RgbToRgba
                                                 : RowRoute::Converted;
  const bool paletted = layout == PixelLayout::Paletted;

  // The buffers are allocated once the first row has arrived, so a large
  // declared size over a short stream costs nothing; the one-call path
  // allocates them beside its window, where streaming would have them.
  PictureBuffers b;
  bool allocated = false;
  const bool convertPassRows = s.interlaced && kind != RowKind::Copy;
  const std::optional<size_t> inflatedBytes = inflatedBytesOf(s, s.pictureSize);
  if (inflatedBytes && s.stream.ReserveWhole(s.run, fullRowBytes + 1, *inflatedBytes)) {
    auto [buffers, err] = allocatePicture(fullRowBytes, stride, height, route, convertPassRows);
    b = std::move(buffers);
    allocated = !err && s.stream.InflateWhole();
  }
  if (allocated) {
    // Every row is in the window, so the whole picture is about to be written.
    base::PrefaultForWriting(b.pixels.span());
    s.image.pixels = {std::move(b.pixels), stride};
  } else {
    b = {};
    if (base::Error err = s.stream.Begin(s.run, fullRowBytes + 1)) return err;
  }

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
        auto [buffers, err] = allocatePicture(fullRowBytes, stride, height, route, convertPassRows);
        if (err) return err;
        b = std::move(buffers);
        s.image.pixels = {std::move(b.pixels), stride};
        allocated = true;
      }
      const uint8_t* stored = s.stream.Data();
      const uint8_t filterType = stored[0];
      if (filterType > 4) return ErrBadFilterType;
      uint8_t* pictureRow = s.image.pixels.Row(pass.y0 + static_cast<size_t>(j) * pass.dy);
      if (route == RowRoute::RgbToRgba) {
        scanlines::UnfilterRgb8(filterType, stored + 1, previous ? previous : b.zeroRow.data(),
                                pictureRow, passWidth);
        s.stream.Consume(rowBytes + 1);
        previous = pictureRow;
        continue;
      }
      uint8_t* unfiltered =
          route == RowRoute::InPlace ? pictureRow : (j % 2 ? b.rowB.data() : b.rowA.data());
      scanlines::Unfilter(filterType, stored + 1, previous ? previous : b.zeroRow.data(),
                          unfiltered, rowBytes, filterBpp);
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
  // Truecolour without tRNS is stored without alpha and given alpha at full.
  s.image.knownOpaque = kind == RowKind::Rgb8 || kind == RowKind::Rgb16;
  return {};
}

// Inflates one fdAT frame of `size` from the run of its fdAT chunks, and
// checks its rows' filter bytes and amount of data.
base::Error verifyFrame(DecoderState& s, Size size) {
  const std::optional<size_t> inflatedBytes = inflatedBytesOf(s, size);
  if (!inflatedBytes || !s.stream.ReserveWhole(s.run, 1, *inflatedBytes) ||
      !s.stream.InflateWhole()) {
    if (base::Error err = s.stream.Begin(s.run, 1)) return err;
  }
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

base::Error readHeader(DecoderState& s, const Chunk& chunk) {
  const std::span<const uint8_t> data = chunk.data;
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
  return {};
}

base::Error readPalette(DecoderState& s, const Chunk& chunk) {
  const std::span<const uint8_t> data = chunk.data;
  const ColourType colourType = s.format->colourType;
  if (colourType == ColourType::Greyscale || colourType == ColourType::GreyscaleAlpha)
    return ErrPlteColourType;
  const size_t entries = data.size() / 3;
  const size_t largest = colourType == ColourType::Indexed ? size_t{1} << s.bitDepth : 256;
  if (data.size() % 3 != 0 || entries == 0 || entries > std::min<size_t>(largest, 256))
    return ErrBadPlteLength;
  if (colourType != ColourType::Indexed) return {};  // a suggested palette: no effect
  s.palette.resize(entries);
  for (size_t i = 0; i < entries; ++i)
    s.palette[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2], 255, false};
  return {};
}

base::Error readTransparency(DecoderState& s, const Chunk& chunk) {
  const std::span<const uint8_t> data = chunk.data;
  const ColourType colourType = s.format->colourType;
  // Only an indexed image has both PLTE and tRNS; the others carry one of the two.
  if (colourType != ColourType::Indexed && s.stage == Stage::Palette) return ErrChunkOrder;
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
  return {};
}

base::Error readAnimationControl(DecoderState&, const Chunk& chunk) {
  return chunk.length == 8 ? base::Error() : ErrBadActlLength;
}

// An fcTL's frame size, checked whichever frame it describes.
base::Result<Size> frameSizeOf(const Chunk& chunk) {
  if (chunk.length != 26) return {{}, ErrBadFctlLength};
  return sizeOf(chunk.data.data() + 4);
}

// Before IHDR there is no picture for the fcTL to describe.
base::Error checkFrameControl(DecoderState&, const Chunk& chunk) { return frameSizeOf(chunk).err; }

// Before the picture: the first frame's size is the picture's.
base::Error readPictureFrameControl(DecoderState& s, const Chunk& chunk) {
  auto [size, err] = frameSizeOf(chunk);
  if (!err) s.pictureSize = size;
  return err;
}

// After the picture: the frame whose fdAT data follows.
base::Error readFrameControl(DecoderState& s, const Chunk& chunk) {
  auto [size, err] = frameSizeOf(chunk);
  if (!err) s.frameSize = size;
  return err;
}

// A chunk passed over (unknown, or data nothing asks for): its CRC is still verified.
base::Error passOver(const RunChunk& chunk) {
  if (chunk.length > largestChunkLength) return BadChunkLength(chunk.length);
  if (!chunk.complete) return base::ErrUnexpectedEOF;
  return chunk.crcMatches ? base::Error() : ErrInvalidChecksum;
}

base::Error skipChunk(DecoderState&, const Chunk& chunk) { return passOver(RecordOf(chunk)); }

// The data chunks after the one in which the stream ended are passed over in
// turn, as they are read, before the chunk after the run.
base::Error passOverUnread(const CompressedStream& stream) {
  for (const RunChunk& chunk : stream.Unread())
    if (base::Error err = passOver(chunk)) return err;
  return {};
}

// The picture's data: the run of IDAT chunks from this one is walked once,
// leaving the reader at the chunk after it.
base::Error readPicture(DecoderState& s, const Chunk& chunk) {
  WalkRun(chunk, s.reader, s.run);
  if (base::Error err = decodePicture(s)) return err;
  return passOverUnread(s.stream);
}

base::Error readFrameData(DecoderState& s, const Chunk& chunk) {
  WalkRun(chunk, s.reader, s.run);
  if (base::Error err = verifyFrame(s, s.frameSize)) return err;
  return passOverUnread(s.stream);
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

base::Error readEnd(DecoderState& s, const Chunk& chunk) {
  if (chunk.length != 0) return ErrBadIendLength;
  if (s.image.layout == PixelLayout::Paletted) s.image.palette = buildPalette(s);
  return {};
}

// How a chunk's framing (its data wholly in the stream, its CRC) is checked.
enum class Framing : uint8_t {
  CheckedFirst,  // before the stage and the handler, so a damaged chunk is reported as such
  ByHandler,     // data chunks: their CRCs are checked as the data is read or passed over
};

// What a known chunk may do: in which stages it may appear, what reads it,
// and the stage it leads to (none: the stage stays). A type has one row per
// group of stages in which it means something different.
struct ChunkRule {
  uint32_t tag;
  StageSet stages;
  Framing framing;
  base::Error (*handle)(DecoderState&, const Chunk&);
  std::optional<Stage> next;
};

constexpr StageSet beforePicture =
    StagesOf(Stage::BeforeHeader, Stage::Header, Stage::Palette, Stage::Transparency);
constexpr StageSet headerRead = StagesOf(Stage::Header, Stage::Palette, Stage::Transparency);
constexpr StageSet afterPicture = StagesOf(Stage::Picture, Stage::FrameData);

constexpr ChunkRule chunkRules[] = {
    {tagIHDR, StagesOf(Stage::BeforeHeader), Framing::CheckedFirst, readHeader, Stage::Header},
    {tagPLTE, StagesOf(Stage::Header), Framing::CheckedFirst, readPalette, Stage::Palette},
    {tagTRNS, StagesOf(Stage::Header, Stage::Palette), Framing::CheckedFirst, readTransparency,
     Stage::Transparency},
    {tagACTL, beforePicture, Framing::CheckedFirst, readAnimationControl, std::nullopt},
    {tagFCTL, StagesOf(Stage::BeforeHeader), Framing::CheckedFirst, checkFrameControl,
     std::nullopt},
    {tagFCTL, headerRead, Framing::CheckedFirst, readPictureFrameControl, std::nullopt},
    {tagFCTL, afterPicture, Framing::CheckedFirst, readFrameControl, Stage::FramePending},
    {tagIDAT, headerRead, Framing::ByHandler, readPicture, Stage::Picture},
    {tagIDAT, StagesOf(Stage::Picture), Framing::ByHandler, skipChunk, Stage::Picture},
    {tagFDAT, StagesOf(Stage::FramePending), Framing::ByHandler, readFrameData, Stage::FrameData},
    {tagFDAT, afterPicture, Framing::ByHandler, skipChunk, Stage::FrameData},
    {tagIEND, afterPicture, Framing::CheckedFirst, readEnd, Stage::End},
};

// The rows of one type admit disjoint stages, so that the order of the rows
// does not matter, and check framing alike, so that a chunk in a stage its
// type does not admit is checked as in one that it does.
constexpr bool rulesConsistent() {
  for (const ChunkRule& a : chunkRules) {
    for (const ChunkRule& b : chunkRules) {
      if (&a == &b || a.tag != b.tag) continue;
      if ((a.stages & b.stages) != 0 || a.framing != b.framing) return false;
    }
  }
  return true;
}
static_assert(rulesConsistent());

// The rule for a chunk of type `tag` in `stage`, else the first rule of its
// type (which does not admit the stage), else none: the type is unknown.
const ChunkRule* findRule(uint32_t tag, Stage stage) {
  const ChunkRule* ofType = nullptr;
  for (const ChunkRule& rule : chunkRules) {
    if (rule.tag != tag) continue;
    if (Contains(rule.stages, stage)) return &rule;
    if (!ofType) ofType = &rule;
  }
  return ofType;
}

// Reads one chunk by the rules and moves the stage on.
base::Error readChunk(DecoderState& s) {
  auto [chunk, chunkErr] = s.reader.Next();
  if (chunkErr) return chunkErr;
  const ChunkRule* rule = findRule(chunk.tag, s.stage);
  if (!rule) return skipChunk(s, chunk);  // unknown: passed over in any stage
  const bool admitted = Contains(rule->stages, s.stage);
  // A frame's fcTL must be followed by its data, unknown chunks aside.
  if (!admitted && s.stage == Stage::FramePending) return UnexpectedChunk(tagFDAT, chunk.tag);
  if (rule->framing == Framing::CheckedFirst) {
    if (!chunk.complete) return base::ErrUnexpectedEOF;
    if (!CrcMatches(chunk)) return ErrInvalidChecksum;
  }
  if (!admitted) return ErrChunkOrder;
  if (base::Error err = rule->handle(s, chunk)) return err;
  if (rule->next) s.stage = *rule->next;
  return {};
}

}  // namespace

base::Result<image::DecodedImage> Decode(std::span<const uint8_t> data, Inflation inflation) {
  if (data.size() < signature.size() ||
      !std::equal(signature.begin(), signature.end(), data.begin()))
    return {{}, ErrNotPng};

  DecoderState s(data, inflation);
  while (s.stage != Stage::End) {
    if (base::Error err = readChunk(s)) return {{}, err};
  }
  return {std::move(s.image), {}};
}

std::optional<image::OpaqueOutline> ReadOpaqueOutline(std::span<const uint8_t> data) {
  if (data.size() < signature.size() ||
      !std::equal(signature.begin(), signature.end(), data.begin()))
    return std::nullopt;
  DecoderState s(data, Inflation::OneCallWhereSafe);
  while (s.reader.NextTag() != tagIDAT) {
    if (readChunk(s) || s.stage == Stage::End) return std::nullopt;
  }
  if (!Contains(headerRead, s.stage)) return std::nullopt;
  const PixelFormat& format = *s.format;
  image::OpaqueOutline outline;
  outline.bounds = {0, 0, s.pictureSize.width, s.pictureSize.height};
  outline.layout = format.layout;
  switch (format.colourType) {
    case ColourType::Greyscale:
    case ColourType::Truecolour:
      if (s.stage == Stage::Transparency) return std::nullopt;
      return outline;
    case ColourType::Indexed: {
      outline.palette = buildPalette(s);
      const size_t indices = size_t{1} << s.bitDepth;
      const bool opaque = std::all_of(outline.palette.begin(), outline.palette.end(),
                                      [](const image::PaletteColour& c) { return c.a == 255; });
      if (s.palette.empty() || !opaque || outline.palette.size() < indices) return std::nullopt;
      return outline;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace zip2apng::image::png
