// Segments of an ISO/IEC 10918-1 stream (Huffman-coded, 8-bit samples), read
// front to back until EOI; the entropy-coded scans go to DecodeScan, and the
// finished planes become the picture's layout.
#include "image/jpeg/decoder.h"

#include <cstring>
#include <optional>

#include "base/byte_order.h"
#include "base/byte_source.h"
#include "base/checked_size.h"
#include "image/colour.h"
#include "image/jpeg/entropy.h"
#include "image/jpeg/frame.h"
#include "image/jpeg/idct.h"
#include "image/jpeg/messages.h"
#include "image/stage_set.h"

namespace zip2apng::image::jpeg {
namespace {

namespace marker {
constexpr uint8_t sof0 = 0xC0, sof1 = 0xC1, sof2 = 0xC2, dht = 0xC4;
constexpr uint8_t rst0 = 0xD0, rst7 = 0xD7, soi = 0xD8, eoi = 0xD9, sos = 0xDA, dqt = 0xDB,
                  dri = 0xDD;
constexpr uint8_t app0 = 0xE0, app14 = 0xEE, app15 = 0xEF, com = 0xFE;
}  // namespace marker

// The most scans a picture may have. Encoders write a few dozen at most:
// libjpeg's progressive scripts have 6 scans for grey, 10 for YCbCr and 18 for
// four components, and mozjpeg's searched scripts stay within 64. A thousand
// leaves room for hand-written jpegtran scripts, even one that sends every
// coefficient of three components in a scan of its own and five steps of
// successive approximation (960 scans), while bounding the number of times a
// refinement can revisit the blocks earlier scans made non-zero.
constexpr int maxScans = 1000;

size_t ceilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

// Where in the stream the decoder stands. The markers a stage admits, and the
// stage each marker leads to, are the rows of markerRules below.
enum class Stage : uint8_t {
  BeforeFrame,  // SOI read; tables may come before the frame header
  Frame,        // the frame header (SOF) read, no scan yet
  Scans,        // a scan decoded; more scans or EOI follow
  End,          // EOI read
};

// The stages in which markers are read (EOI ends the reading).
constexpr StageSet everyStage = StagesOf(Stage::BeforeFrame, Stage::Frame, Stage::Scans);

// The stream state that the segments build up.
struct Decoder {
  std::span<const uint8_t> data;
  size_t pos = 0;

  Stage stage = Stage::BeforeFrame;
  uint16_t width = 0, height = 0;
  bool jfif = false;
  bool adobe = false;
  uint8_t adobeTransform = 0;
  // Markers only: each scan's entropy-coded data is passed over.
  bool headersOnly = false;
  Frame frame;

  // The next `n` bytes of the current segment; base::ErrUnexpectedEOF when the
  // data ends first.
  base::Result<const uint8_t*> Take(size_t n) {
    if (data.size() - pos < n) return {nullptr, base::ErrUnexpectedEOF};
    const uint8_t* bytes = data.data() + pos;
    pos += n;
    return {bytes, {}};
  }
  base::Error Skip(size_t n) { return Take(n).err; }
};

// The largest Huffman table number segments may name: a baseline frame uses
// only 0 and 1; before the frame header any of the four may be defined.
int largestTableNumber(const Decoder& d) {
  return d.stage != Stage::BeforeFrame && d.frame.process == Process::Baseline ? 1 : 3;
}

base::Error readFrameHeader(Decoder& d, uint8_t code, size_t n) {
  if (n < 6) return ErrSofLength;
  auto [s, err] = d.Take(n);
  if (err) return err;
  if (s[0] != 8) return ErrPrecision;
  const int count = s[5];
  if (count != 1 && count != 3 && count != 4) return ErrComponentCount;
  if (n != 6 + 3 * static_cast<size_t>(count)) return ErrSofLength;

  Frame& f = d.frame;
  f.process = code == marker::sof0   ? Process::Baseline
              : code == marker::sof1 ? Process::ExtendedSequential
                                     : Process::Progressive;
  d.height = base::LoadBe16(s + 1);
  d.width = base::LoadBe16(s + 3);
  f.componentCount = count;
  for (int i = 0; i < count; ++i) {
    Component& c = f.components[i];
    c.id = s[6 + 3 * i];
    c.h = s[7 + 3 * i] >> 4;
    c.v = s[7 + 3 * i] & 15;
    c.tq = s[8 + 3 * i];
    for (int j = 0; j < i; ++j) {
      if (f.components[j].id == c.id) return ErrRepeatedComponentId;
    }
    if (c.tq > 3) return ErrBadTq;
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return ErrSamplingFactor;
    if (c.h == 3 || c.v == 3) return ErrSubsampling;
  }

  const Component* c = f.components;
  bool accepted = true;
  if (count == 1) {
    // A lone component is one block an MCU whatever its factors say.
    f.components[0].h = f.components[0].v = 1;
  } else if (count == 3) {
    accepted = c[0].v <= 2 && c[0].h % c[1].h == 0 && c[0].v % c[1].v == 0 && c[2].h == c[1].h &&
               c[2].v == c[1].v;
  } else {
    const bool alike = c[1].h == c[0].h && c[1].v == c[0].v;
    const bool doubled = c[0].h == 2 * c[1].h && c[0].v == 2 * c[1].v;
    accepted = (alike || doubled) && c[2].h == c[1].h && c[2].v == c[1].v && c[3].h == c[0].h &&
               c[3].v == c[0].v;
  }
  if (!accepted) return ErrSubsampling;

  // In every accepted layout the first component has the largest factors.
  f.hMax = c[0].h;
  f.vMax = c[0].v;
  f.mcusPerLine = ceilDiv(d.width, 8 * static_cast<size_t>(f.hMax));
  f.mcusPerColumn = ceilDiv(d.height, 8 * static_cast<size_t>(f.vMax));
  for (int i = 0; i < count; ++i) {
    Component& comp = f.components[i];
    comp.blocksPerLine = f.mcusPerLine * comp.h;
    comp.blocksPerColumn = f.mcusPerColumn * comp.v;
    comp.usedBlocksPerLine = ceilDiv(ceilDiv(static_cast<size_t>(d.width) * comp.h, f.hMax), 8);
    comp.usedBlocksPerColumn = ceilDiv(ceilDiv(static_cast<size_t>(d.height) * comp.v, f.vMax), 8);
  }
  return {};
}

base::Error readHuffmanTables(Decoder& d, uint8_t, size_t n) {
  while (n > 0) {
    if (n < 17) return ErrDhtLength;
    auto [header, headerErr] = d.Take(17);
    if (headerErr) return headerErr;
    const int tc = header[0] >> 4, th = header[0] & 15;
    if (tc > 1) return ErrBadTc;
    if (th > largestTableNumber(d)) return ErrBadTh;
    int total = 0;
    for (int i = 1; i <= 16; ++i) total += header[i];
    if (total == 0) return ErrEmptyHuffmanTable;
    if (total > 256) return ErrHuffmanTableTooLong;
    if (n < 17 + static_cast<size_t>(total)) return ErrDhtLength;
    n -= 17 + static_cast<size_t>(total);
    auto [symbols, symbolsErr] = d.Take(static_cast<size_t>(total));
    if (symbolsErr) return symbolsErr;
    BuildHuffmanTable(header + 1, symbols, total,
                      tc == 0 ? d.frame.dcTables[th] : d.frame.acTables[th]);
  }
  return {};
}

base::Error readQuantisationTables(Decoder& d, uint8_t, size_t n) {
  while (n > 0) {
    auto [pqtqByte, pqtqErr] = d.Take(1);
    if (pqtqErr) return pqtqErr;
    const uint8_t pqtq = *pqtqByte;
    --n;
    const int pq = pqtq >> 4, tq = pqtq & 15;
    if (pq > 1) return ErrBadPq;
    if (tq > 3) return ErrBadTq;
    const size_t bytes = pq == 0 ? 64 : 128;
    if (n < bytes) return ErrDqtLength;
    n -= bytes;
    auto [values, valuesErr] = d.Take(bytes);
    if (valuesErr) return valuesErr;
    for (int k = 0; k < blockSize; ++k) {
      d.frame.quant[tq][zigzag.natural[k]] =
          pq == 0 ? values[k] : base::LoadBe16(values + 2 * static_cast<size_t>(k));
    }
  }
  return {};
}

// Planes for the MCU grid (and coefficients with their records of non-zero AC
// coefficients for a progressive frame), once.
base::Error allocatePlanes(Frame& f) {
  for (int i = 0; i < f.componentCount; ++i) {
    Component& c = f.components[i];
    const std::optional<size_t> stride = base::CheckedMul(c.blocksPerLine, 8);
    const std::optional<size_t> rows = base::CheckedMul(c.blocksPerColumn, 8);
    if (!stride || !rows) return base::ErrOutOfMemory;
    c.stride = *stride;
    auto [plane, planeErr] = base::ByteBuffer::Zeroed(*rows, *stride);
    if (planeErr) return planeErr;
    c.plane = std::move(plane);
    if (f.process != Process::Progressive) continue;
    const std::optional<size_t> blocks = base::CheckedMul(c.blocksPerLine, c.blocksPerColumn);
    if (!blocks) return base::ErrOutOfMemory;
    auto [coefficients, coefficientsErr] =
        base::ByteBuffer::Zeroed(*blocks, blockSize * sizeof(int16_t));
    if (coefficientsErr) return coefficientsErr;
    c.coefficients = std::move(coefficients);
    auto [masks, masksErr] = base::ByteBuffer::Zeroed(*blocks, sizeof(uint64_t));
    if (masksErr) return masksErr;
    c.acMasks = std::move(masks);
    // Read a word at a time, so a word beyond the last block's byte.
    auto [flags, flagsErr] = base::ByteBuffer::Zeroed(*blocks / 8 + 8);
    if (flagsErr) return flagsErr;
    c.acBlocks = std::move(flags);
  }
  return {};
}

// What allocatePlanes takes for the frame: a byte a sample, and for a
// progressive frame a block's coefficients (two bytes each) and mask besides.
uint64_t planeBytes(const Frame& f) {
  const uint64_t perBlock =
      blockSize + (f.process == Process::Progressive ? blockSize * sizeof(int16_t) + 8 : 0);
  uint64_t total = 0;
  for (int i = 0; i < f.componentCount; ++i) {
    total += uint64_t{f.components[i].blocksPerLine} * f.components[i].blocksPerColumn * perBlock;
  }
  return total;
}

// Planes up to this size are allocated whatever the first scan holds, as a
// picture is decoded that libjpeg decodes with a warning (a progressive one
// whose DC scan was lost, say), with the message its own decoding gives. 4 MiB
// is the planes of a 2048 x 2048 grey baseline picture or of a 670 x 670
// progressive colour one at 4:4:4: their memory is counted by the budget like any
// frame's, and their transform costs a few milliseconds however few bytes
// they came from. A bomb needs planes of hundreds of megabytes from a few
// kilobytes; below this size the input's bits cannot buy more than a small
// frame does.
constexpr uint64_t plausibilityFloorBytes = uint64_t{4} << 20;

// The first scan pays for larger planes: its data must be able to code a bit for
// each of its blocks (two in a sequential scan, a DC and an AC code), or it
// is refused before the planes are allocated. The planes, every later scan's
// work (refinements' as well, through the cap on scans) and the final
// transform are then bounded by the input's bits, as the blocks of every
// component are within a fixed multiple of those of any other.
//
// A sequential scan and a progressive DC scan below that bound cannot be
// decoded: with the shortest codes there are a block takes 2 bits, or 1. Such
// a scan is decoded storing nothing, which needs no memory and costs what its
// bits do, for the message the decoding gives. An AC scan can code 32767
// blocks in one end-of-band run; but the first scan of a progressive picture
// is its DC scan (T.81 G.1.1.1.1). One that is an AC scan is accepted, as
// libjpeg accepts it, only when it holds a bit for each of its blocks as a DC
// scan would.
base::Error checkFirstScan(Frame& f, const Scan& scan, std::span<const uint8_t> data, size_t pos) {
  if (planeBytes(f) <= plausibilityFloorBytes) return {};
  const uint64_t leastBits = BlocksInScan(f, scan) * (f.process == Process::Progressive ? 1 : 2);
  if (uint64_t{CodedExtentOf(data, pos).bytes} * 8 >= leastBits) return {};
  if (base::Error err = DecodeFirstScanStoringNothing(f, scan, data, pos)) return err;
  return ErrAcScanBeforeDcScan;
}

base::Error readScan(Decoder& d, uint8_t, size_t n) {
  Frame& f = d.frame;
  if (++f.scanCount > maxScans) return ErrTooManyScans;
  if (n < 6 || n > 4 + 2 * static_cast<size_t>(f.componentCount) || n % 2 != 0) {
    return ErrSosLength;
  }
  auto [s, err] = d.Take(n);
  if (err) return err;
  Scan scan;
  scan.count = s[0];
  if (n != 4 + 2 * static_cast<size_t>(scan.count)) {
    return ErrSosComponentCount;
  }
  int totalSamplingFactors = 0;
  for (int i = 0; i < scan.count; ++i) {
    const uint8_t selector = s[1 + 2 * i];
    int index = -1;
    for (int j = 0; j < f.componentCount; ++j) {
      if (f.components[j].id == selector) index = j;
    }
    if (index < 0) return ErrUnknownSelector;
    for (int j = 0; j < i; ++j) {
      if (scan.components[j].component == index) return ErrRepeatedSelector;
    }
    ScanComponent& sc = scan.components[i];
    sc.component = index;
    sc.dcTable = s[2 + 2 * i] >> 4;
    sc.acTable = s[2 + 2 * i] & 15;
    if (sc.dcTable > largestTableNumber(d)) return ErrBadTd;
    if (sc.acTable > largestTableNumber(d)) return ErrBadTa;
    totalSamplingFactors += f.components[index].h * f.components[index].v;
  }
  if (scan.count > 1 && totalSamplingFactors > 10) return ErrSamplingFactorsTooLarge;
  if (f.process == Process::Progressive) {
    scan.spectralStart = s[1 + 2 * scan.count];
    scan.spectralEnd = s[2 + 2 * scan.count];
    scan.approximationHigh = s[3 + 2 * scan.count] >> 4;
    scan.approximationLow = s[3 + 2 * scan.count] & 15;
    if ((scan.spectralStart == 0 && scan.spectralEnd != 0) ||
        scan.spectralStart > scan.spectralEnd || scan.spectralEnd >= blockSize) {
      return ErrSpectralSelection;
    }
    if (scan.spectralStart != 0 && scan.count != 1) {
      return ErrProgressiveAcComponents;
    }
    if ((scan.approximationHigh != 0 && scan.approximationHigh != scan.approximationLow + 1) ||
        scan.approximationLow > 13) {
      return ErrSuccessiveApproximation;
    }
  }
  if (d.headersOnly) {
    d.pos += CodedExtentOf(d.data, d.pos).bytes;
    return {};
  }
  if (d.stage == Stage::Frame) {
    if (base::Error firstScanErr = checkFirstScan(f, scan, d.data, d.pos)) return firstScanErr;
    if (base::Error planesErr = allocatePlanes(f)) return planesErr;
  }
  auto [end, scanErr] = DecodeScan(f, scan, d.data, d.pos);
  d.pos = end;
  return scanErr;
}

// APP0 sets or clears the JFIF mark; APP14 "Adobe" gives the colour transform.
base::Error readApplicationSegment(Decoder& d, uint8_t code, size_t n) {
  if (code == marker::app0 && n >= 5) {
    auto [s, err] = d.Take(5);
    if (err) return err;
    d.jfif = std::memcmp(s, "JFIF\0", 5) == 0;
    n -= 5;
  } else if (code == marker::app14 && n >= 12) {
    auto [s, err] = d.Take(12);
    if (err) return err;
    if (std::memcmp(s, "Adobe", 5) == 0) {
      d.adobe = true;
      d.adobeTransform = s[11];
    }
    n -= 12;
  }
  return d.Skip(n);
}

base::Error readRestartInterval(Decoder& d, uint8_t, size_t n) {
  if (n != 2) return ErrDriLength;
  auto [s, err] = d.Take(2);
  if (err) return err;
  d.frame.restartInterval = base::LoadBe16(s);
  return {};
}

base::Error refuseInvalidMarker(Decoder&, uint8_t, size_t) { return ErrInvalidMarker; }
base::Error refuseUnsupportedMarker(Decoder&, uint8_t, size_t) { return ErrUnsupportedMarker; }

// What a marker does: whether a segment (a length and its bytes) follows it,
// the stages that admit it and the error in the others (given wherever some
// stage refuses the marker), what reads the segment, and the stage it leads to
// (none: the stage stays). The first row whose codes hold the marker's
// applies, so the last two catch the rest.
struct MarkerRule {
  uint8_t first, last;
  bool hasSegment;
  StageSet stages;
  const base::Error* outOfOrder;
  base::Error (*read)(Decoder&, uint8_t code, size_t segmentBytes);
  std::optional<Stage> next;
};

constexpr MarkerRule markerRules[] = {
    // FF 00 outside a scan is stray data; restart markers outside a scan mean nothing.
    {0x00, 0x00, false, everyStage, nullptr, nullptr, std::nullopt},
    {marker::rst0, marker::rst7, false, everyStage, nullptr, nullptr, std::nullopt},
    {marker::eoi, marker::eoi, false, StagesOf(Stage::Scans), &ErrMissingSos, nullptr, Stage::End},
    {marker::sof0, marker::sof2, true, StagesOf(Stage::BeforeFrame), &ErrMultipleSof,
     readFrameHeader, Stage::Frame},
    {marker::dht, marker::dht, true, everyStage, nullptr, readHuffmanTables, std::nullopt},
    {marker::dqt, marker::dqt, true, everyStage, nullptr, readQuantisationTables, std::nullopt},
    {marker::sos, marker::sos, true, StagesOf(Stage::Frame, Stage::Scans), &ErrMissingSof, readScan,
     Stage::Scans},
    {marker::dri, marker::dri, true, everyStage, nullptr, readRestartInterval, std::nullopt},
    {marker::app0, marker::app15, true, everyStage, nullptr, readApplicationSegment, std::nullopt},
    {marker::com, marker::com, true, everyStage, nullptr, readApplicationSegment, std::nullopt},
    {0x01, 0xBF, true, everyStage, nullptr, refuseInvalidMarker, std::nullopt},
    {0xC0, 0xFE, true, everyStage, nullptr, refuseUnsupportedMarker, std::nullopt},
};

constexpr const MarkerRule* findRule(uint8_t code) {
  for (const MarkerRule& rule : markerRules) {
    if (code >= rule.first && code <= rule.last) return &rule;
  }
  return nullptr;
}

// Every code that can follow 0xFF has a rule.
constexpr bool everyCodeHasARule() {
  for (unsigned code = 0; code < 0xFF; ++code) {
    if (!findRule(static_cast<uint8_t>(code))) return false;
  }
  return true;
}
static_assert(everyCodeHasARule());

// 0xFF is never a code: nextMarker passes over it as fill.
const MarkerRule& ruleOf(uint8_t code) { return *findRule(code); }

// The code of the next marker: stray bytes before its 0xFF and fill bytes
// (more 0xFF) after it are passed over.
base::Result<uint8_t> nextMarker(Decoder& d) {
  size_t i = d.pos;
  while (i < d.data.size() && d.data[i] != 0xFF) ++i;
  while (i < d.data.size() && d.data[i] == 0xFF) ++i;
  if (i >= d.data.size()) return {0, base::ErrUnexpectedEOF};
  d.pos = i + 1;
  return {d.data[i], {}};
}

// Reads one marker, and its segment if one follows, by the rules and moves the
// stage on.
base::Error readMarker(Decoder& d) {
  auto [code, markerErr] = nextMarker(d);
  if (markerErr) return markerErr;
  const MarkerRule& rule = ruleOf(code);
  size_t segmentBytes = 0;
  if (rule.hasSegment) {
    auto [lengthBytes, lengthErr] = d.Take(2);
    if (lengthErr) return lengthErr;
    const size_t length = base::LoadBe16(lengthBytes);  // counts its own two bytes
    if (length < 2) return ErrShortSegment;
    segmentBytes = length - 2;
  }
  if (!Contains(rule.stages, d.stage)) return *rule.outOfOrder;
  if (rule.read) {
    if (base::Error err = rule.read(d, code, segmentBytes)) return err;
  }
  if (rule.next) d.stage = *rule.next;
  return {};
}

// Progressive coefficients are final only at EOI. A block without AC
// coefficients is flat: one sample fills it.
void reconstructProgressive(Frame& f) {
  const InverseDctToBytesKernel inverseDct = BestInverseDctToBytes();
  for (int i = 0; i < f.componentCount; ++i) {
    Component& c = f.components[i];
    const uint16_t* quant = f.quant[c.tq];
    for (size_t row = 0; row < c.blocksPerColumn; ++row) {
      for (size_t column = 0; column < c.blocksPerLine; ++column) {
        const size_t index = c.BlockIndex(row, column);
        uint8_t* out = c.plane.data() + row * 8 * c.stride + column * 8;
        if (c.HasAc(index)) {
          inverseDct(c.Block(index), quant, out, c.stride);
        } else {
          const uint8_t sample = DcOnlySample(c.Block(index)[0], quant[0]);
          for (int y = 0; y < 8; ++y) std::memset(out + y * c.stride, sample, 8);
        }
      }
    }
  }
}

image::Plane takePlane(Component& c) { return {std::move(c.plane), c.stride}; }

// 4 bytes a pixel from the component planes; the second and third components may
// be subsampled by 2^shift, and each of their samples covers its block of pixels.
template <typename PixelFn>
base::Result<image::Plane> interleave(Frame& f, size_t width, size_t height, PixelFn&& pixel) {
  const std::optional<size_t> stride = base::CheckedMul(width, 4);
  if (!stride) return {{}, base::ErrOutOfMemory};
  auto [bytes, bytesErr] = base::ByteBuffer::Zeroed(height, *stride);
  if (bytesErr) return {{}, bytesErr};
  image::Plane out{std::move(bytes), *stride};
  const Component* c = f.components;
  const int shiftX = c[0].h / c[1].h == 4 ? 2 : c[0].h / c[1].h - 1;
  const int shiftY = c[0].v / c[1].v - 1;
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* p0 = c[0].plane.data() + y * c[0].stride;
    const uint8_t* p1 = c[1].plane.data() + (y >> shiftY) * c[1].stride;
    const uint8_t* p2 = c[2].plane.data() + (y >> shiftY) * c[2].stride;
    const uint8_t* p3 = f.componentCount == 4 ? c[3].plane.data() + y * c[3].stride : p0;
    uint8_t* row = out.Row(y);
    if (shiftX == 0) {
      // Without the shift the compiler vectorises the loop.
      for (size_t x = 0; x < width; ++x) pixel(row + 4 * x, p0[x], p1[x], p2[x], p3[x]);
    } else {
      for (size_t x = 0; x < width; ++x)
        pixel(row + 4 * x, p0[x], p1[x >> shiftX], p2[x >> shiftX], p3[x]);
    }
  }
  return {std::move(out), {}};
}

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The subsampling whose luma-to-chroma ratio is horizontal x vertical; the
// frame header accepts only ratios that one names.
image::ChromaSubsampling subsamplingOf(int horizontal, int vertical) {
  constexpr auto last = static_cast<uint8_t>(image::ChromaSubsampling::k410);
  for (uint8_t i = 0; i <= last; ++i) {
    const auto subsampling = static_cast<image::ChromaSubsampling>(i);
    const image::ChromaRatio ratio = image::RatioOf(subsampling);
    if (ratio.horizontal == horizontal && ratio.vertical == vertical) return subsampling;
  }
  return image::ChromaSubsampling::k444;
}

// The layout the frame's components and colour model give: one component is
// grey; three are RGB (an Adobe transform of 0, or components named R, G and
// B, outside JFIF) or else YCbCr; four are Adobe CMYK or YCCK.
base::Result<image::PixelLayout> layoutOf(const Decoder& d) {
  const Frame& f = d.frame;
  const Component* c = f.components;
  if (f.componentCount == 1) return {image::PixelLayout::Gray8, {}};
  if (f.componentCount == 3) {
    const bool rgbIds = c[0].id == 'R' && c[1].id == 'G' && c[2].id == 'B';
    if (!d.jfif && ((d.adobe && d.adobeTransform == 0) || rgbIds)) {
      return {image::PixelLayout::Rgba8Premul, {}};
    }
    return {image::PixelLayout::YCbCr, {}};
  }
  if (!d.adobe) return {{}, ErrUnknownColourModel};
  return {image::PixelLayout::Cmyk, {}};
}

base::Result<image::DecodedImage> buildPicture(Decoder& d) {
  Frame& f = d.frame;
  image::DecodedImage image;
  image.bounds = {0, 0, d.width, d.height};
  const size_t width = d.width, height = d.height;
  Component* c = f.components;
  auto [layout, layoutErr] = layoutOf(d);
  if (layoutErr) return {{}, layoutErr};
  image.layout = layout;

  if (layout == image::PixelLayout::Gray8) {
    image.pixels = takePlane(c[0]);
    return {std::move(image), {}};
  }
  if (layout == image::PixelLayout::Rgba8Premul) {
    auto out =
        interleave(f, width, height, [](uint8_t* px, uint8_t r, uint8_t g, uint8_t b, uint8_t) {
          px[0] = r;
          px[1] = g;
          px[2] = b;
          px[3] = 255;
        });
    if (out.err) return {{}, out.err};
    image.pixels = std::move(out.value);
    return {std::move(image), {}};
  }
  if (layout == image::PixelLayout::YCbCr) {
    image.subsampling = subsamplingOf(c[0].h / c[1].h, c[0].v / c[1].v);
    image.y = takePlane(c[0]);
    image.cb = takePlane(c[1]);
    image.cr = takePlane(c[2]);
    return {std::move(image), {}};
  }
  base::Result<image::Plane> out;
  if (d.adobeTransform == 0) {
    // Adobe CMYK is stored inverted.
    out = interleave(f, width, height,
                     [](uint8_t* px, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3) {
                       px[0] = static_cast<uint8_t>(255 - c0);
                       px[1] = static_cast<uint8_t>(255 - c1);
                       px[2] = static_cast<uint8_t>(255 - c2);
                       px[3] = static_cast<uint8_t>(255 - c3);
                     });
  } else {
    // YCCK: the JFIF equations in 16-bit fixed point give R, G and B, which are C, M and Y.
    out =
        interleave(f, width, height, [](uint8_t* px, uint8_t y, uint8_t cb, uint8_t cr, uint8_t k) {
          using image::ycbcrToRgb;
          const int32_t cb1 = cb - image::chromaCentre, cr1 = cr - image::chromaCentre,
                        half = 1 << 15;
          px[0] = clampByte(y + ((ycbcrToRgb.crToR * cr1 + half) >> 16));
          px[1] = clampByte(y + ((-ycbcrToRgb.cbToG * cb1 - ycbcrToRgb.crToG * cr1 + half) >> 16));
          px[2] = clampByte(y + ((ycbcrToRgb.cbToB * cb1 + half) >> 16));
          px[3] = static_cast<uint8_t>(255 - k);
        });
  }
  if (out.err) return {{}, out.err};
  image.pixels = std::move(out.value);
  return {std::move(image), {}};
}

}  // namespace

base::Result<image::DecodedImage> Decode(std::span<const uint8_t> data) {
  if (data.size() < 2) return {{}, base::ErrUnexpectedEOF};
  if (data[0] != 0xFF || data[1] != marker::soi) return {{}, ErrMissingSoi};
  Decoder d;
  d.data = data;
  d.pos = 2;
  while (d.stage != Stage::End) {
    if (base::Error err = readMarker(d)) return {{}, err};
  }
  if (d.frame.process == Process::Progressive) reconstructProgressive(d.frame);
  return buildPicture(d);
}

std::optional<image::OpaqueOutline> ReadOpaqueOutline(std::span<const uint8_t> data) {
  if (data.size() < 2 || data[0] != 0xFF || data[1] != marker::soi) return std::nullopt;
  Decoder d;
  d.data = data;
  d.pos = 2;
  d.headersOnly = true;
  while (d.stage != Stage::End) {
    if (readMarker(d)) return std::nullopt;
  }
  auto [layout, err] = layoutOf(d);
  if (err) return std::nullopt;
  image::OpaqueOutline outline;
  outline.bounds = {0, 0, d.width, d.height};
  outline.layout = layout;
  return outline;
}

}  // namespace zip2apng::image::jpeg
