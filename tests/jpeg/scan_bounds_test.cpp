// What bounds a JPEG's cost by its bytes: the cap on scans, the refusal of a
// first scan whose data are too short for its blocks (before any memory is
// taken), and end-of-band runs passed over in bulk, which must decode exactly
// as the same coefficients coded block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/memory_budget.h"
#include "image/jpeg/decoder.h"
#include "tests/jpeg/oracle.h"
#include "tests/support/assertions.h"
#include "tests/support/jpeg_fixtures.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using Bytes = std::vector<uint8_t>;
using namespace test_support;  // segments, markers and frame headers

Bytes dqt(uint8_t value) { return Segment(0xDB, Bytes{0x00} + Bytes(64, value)); }

Bytes sos(const std::vector<uint8_t>& ids, uint8_t ss, uint8_t se, uint8_t ahal) {
  Bytes body{static_cast<uint8_t>(ids.size())};
  for (uint8_t id : ids) body = body + Bytes{id, 0x00};
  return Segment(0xDA, body + Bytes{ss, se, ahal});
}

// DC table 0: one 1-bit code, "0", for difference category 0.
const Bytes dcTable = Segment(0xC4, Bytes{0x00, 1} + Bytes(15, 0) + Bytes{0x00});

// AC table 0: every symbol the tests use, each a 5-bit code in this order:
// end-of-band runs EOB0 to EOB14, then a coefficient of magnitude 1 after 0 to
// 4 zeros.
std::vector<uint8_t> acSymbols() {
  std::vector<uint8_t> symbols;
  for (int r = 0; r <= 14; ++r) symbols.push_back(static_cast<uint8_t>(r << 4));
  for (int run = 0; run <= 4; ++run) symbols.push_back(static_cast<uint8_t>(run << 4 | 1));
  return symbols;
}
Bytes acTable() {
  const std::vector<uint8_t> symbols = acSymbols();
  Bytes counts(16, 0);
  counts[4] = static_cast<uint8_t>(symbols.size());
  return Segment(0xC4, Bytes{0x10} + counts + Bytes(symbols.begin(), symbols.end()));
}
int acCode(uint8_t symbol) {
  const std::vector<uint8_t> symbols = acSymbols();
  return static_cast<int>(std::find(symbols.begin(), symbols.end(), symbol) - symbols.begin());
}

// Entropy-coded bits, most significant first, 0xFF stuffed, padded with 1-bits.
class Bits {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<uint8_t>(current_ << 1 | ((value >> i) & 1));
      if (++used_ == 8) flushByte();
    }
  }
  Bytes Finish() {
    while (used_ != 0) Put(1, 1);
    return std::move(bytes_);
  }

 private:
  void flushByte() {
    bytes_.push_back(current_);
    if (current_ == 0xFF) bytes_.push_back(0x00);
    current_ = 0;
    used_ = 0;
  }
  Bytes bytes_;
  uint8_t current_ = 0;
  int used_ = 0;
};

void putEndOfBand(Bits& bits, uint32_t blocks) {
  const int r = 31 - __builtin_clz(blocks);
  bits.Put(static_cast<uint32_t>(acCode(static_cast<uint8_t>(r << 4))), 5);
  bits.Put(blocks - (1u << r), r);
}

// One block's AC data in a scan: a first scan's coefficient (+1 or -1 at a zigzag
// position), or a refinement's correction bit for it.
struct BlockData {
  int position = 0;  // 0: none
  bool positive = true;
  bool correction = false;
};

enum class Runs {
  BlockByBlock,     // every block in a run of its own
  AsLongAsAllowed,  // as long as the interval allows
  Overlong,         // a run that reaches the interval's end declares 32767 blocks
};

// An AC scan's data over `blocks` blocks with a restart every `interval`
// blocks (0: none), the blocks without a coefficient of their own in
// end-of-band runs.
Bytes acScanData(const std::vector<BlockData>& blocks, int bandStart, int bandEnd, bool refine,
                 size_t interval, Runs runs) {
  Bytes out;
  const size_t step = interval == 0 ? blocks.size() : interval;
  for (size_t start = 0, restart = 0; start < blocks.size(); start += step, ++restart) {
    if (start > 0) out = out + Bytes{0xFF, static_cast<uint8_t>(0xD0 + (restart - 1) % 8)};
    Bits bits;
    const size_t end = std::min(blocks.size(), start + step);
    for (size_t i = start; i < end;) {
      const BlockData& b = blocks[i];
      if (!refine && b.position != 0) {
        const int zeros = b.position - bandStart;
        bits.Put(static_cast<uint32_t>(acCode(static_cast<uint8_t>(zeros << 4 | 1))), 5);
        bits.Put(b.positive ? 1 : 0, 1);
        if (b.position == bandEnd) {
          ++i;
          continue;
        }
      }
      // A run from this block: over the following blocks that need no codes.
      uint32_t run = 1;
      while (runs != Runs::BlockByBlock && i + run < end && run < 32767 &&
             (refine || blocks[i + run].position == 0)) {
        ++run;
      }
      // The restart ends a run that declares more.
      putEndOfBand(bits, runs == Runs::Overlong && interval != 0 && i + run == end ? 32767 : run);
      for (size_t j = i; j < i + run; ++j) {
        if (refine && blocks[j].position != 0) bits.Put(blocks[j].correction ? 1 : 0, 1);
      }
      i += run;
    }
    out = out + bits.Finish();
  }
  return out;
}

// A 4:2:0 progressive picture of 200 x 72 (luma 25 x 9 blocks with samples in
// a 26 x 10 grid): a DC scan, a first AC scan of luma positions 1 to 5 at half
// precision in which some blocks have a coefficient, the other luma
// coefficients and chroma's in empty first scans, and the refinement of luma
// 1 to 5 with a correction bit for each coefficient.
Bytes refinedPicture(size_t interval, Runs runs, bool corrections = true) {
  constexpr size_t lumaBlocks = 25 * 9, chromaBlocks = 13 * 5;
  std::vector<BlockData> luma(lumaBlocks);
  for (size_t i = 0; i < lumaBlocks; ++i) {
    // Clusters and lone blocks, with long stretches between them.
    if (i % 67 < 3 || i % 29 == 11) {
      luma[i] = {static_cast<int>(1 + i % 5), i % 3 != 0, corrections && i % 2 == 0};
    }
  }
  const std::vector<BlockData> emptyLuma(lumaBlocks), emptyChroma(chromaBlocks);
  const size_t mcus = 13 * 5;
  const Bytes restart = interval == 0 ? Bytes{}
                                      : Segment(0xDD, Bytes{static_cast<uint8_t>(interval >> 8),
                                                            static_cast<uint8_t>(interval)});
  // The interleaved DC scan: 6 blocks an MCU, every difference 0.
  Bytes dc;
  const size_t mcusPerInterval = interval == 0 ? mcus : interval;
  for (size_t start = 0, n = 0; start < mcus; start += mcusPerInterval, ++n) {
    if (start > 0) dc = dc + Bytes{0xFF, static_cast<uint8_t>(0xD0 + (n - 1) % 8)};
    Bits bits;
    for (size_t blocks = 6 * (std::min(mcus, start + mcusPerInterval) - start); blocks > 0;
         --blocks)
      bits.Put(0, 1);
    dc = dc + bits.Finish();
  }
  return soi + dqt(40) + Sof(0xC2, 200, 72, {{1, 0x22}, {2, 0x11}, {3, 0x11}}) + dcTable +
         acTable() + restart + sos({1, 2, 3}, 0, 0, 0x00) + dc + sos({1}, 1, 5, 0x01) +
         acScanData(luma, 1, 5, false, interval, runs) + sos({1}, 6, 63, 0x00) +
         acScanData(emptyLuma, 6, 63, false, interval, runs) + sos({2}, 1, 63, 0x00) +
         acScanData(emptyChroma, 1, 63, false, interval, runs) + sos({1}, 1, 5, 0x10) +
         acScanData(luma, 1, 5, true, interval, runs) + eoi;
}

// The three planes' samples within the picture.
std::vector<Bytes> planesOf(const image::DecodedImage& image) {
  std::vector<Bytes> planes;
  const size_t sizes[][2] = {{200, 72}, {100, 36}, {100, 36}};
  const image::Plane* from[] = {&image.y, &image.cb, &image.cr};
  for (int i = 0; i < 3; ++i) {
    Bytes samples;
    for (size_t y = 0; y < sizes[i][1]; ++y) {
      const uint8_t* row = from[i]->Row(y);
      samples.insert(samples.end(), row, row + sizes[i][0]);
    }
    planes.push_back(samples);
  }
  return planes;
}

std::vector<Bytes> decodedPlanes(const Bytes& stream) {
  const auto decoded = image::jpeg::Decode(stream);
  EXPECT_TRUE(test_support::Succeeded(decoded.err));
  if (decoded.err || decoded.value.layout != image::PixelLayout::YCbCr) return {};
  return planesOf(decoded.value);
}

// Rounding may differ from libjpeg-turbo's by one; a refinement bit given to
// the wrong coefficient moves samples by several (the quantiser is 40).
void expectCloseToLibjpeg(const std::vector<Bytes>& planes, const Bytes& stream) {
  const jpeg_oracle::Decoded oracle = jpeg_oracle::Decode(stream);
  ASSERT_TRUE(oracle.ok) << oracle.message;
  ASSERT_EQ(planes.size(), 3u);
  int largest = 0;
  for (int i = 0; i < 3; ++i) {
    const jpeg_oracle::RawPlane& want = oracle.planes[i];
    const size_t width = planes[i].size() / want.height;
    for (size_t y = 0; y < want.height; ++y) {
      for (size_t x = 0; x < want.width; ++x) {
        largest = std::max(largest,
                           std::abs(planes[i][y * width + x] - want.samples[y * want.stride + x]));
      }
    }
  }
  EXPECT_LE(largest, 1);
}

TEST(EndOfBandRuns, PassedOverInBulkDecodeAsBlockByBlock) {
  for (size_t interval : {0u, 1u, 5u, 13u, 40u}) {
    SCOPED_TRACE("restart interval " + std::to_string(interval));
    const Bytes runs = refinedPicture(interval, Runs::AsLongAsAllowed);
    const Bytes oneByOne = refinedPicture(interval, Runs::BlockByBlock);
    if (interval != 1) {
      ASSERT_LT(runs.size(), oneByOne.size()) << "no run longer than a block";
    }
    const std::vector<Bytes> planes = decodedPlanes(runs);
    EXPECT_EQ(planes, decodedPlanes(oneByOne));
    EXPECT_EQ(planes, decodedPlanes(refinedPicture(interval, Runs::Overlong)));
    expectCloseToLibjpeg(planes, runs);
    // The correction bits take effect: without them the picture differs.
    EXPECT_NE(planes, decodedPlanes(refinedPicture(interval, Runs::AsLongAsAllowed, false)));
  }
}

size_t scanCount(const Bytes& stream) {
  size_t count = 0;
  for (size_t i = 0; i + 1 < stream.size(); ++i)
    count += stream[i] == 0xFF && stream[i + 1] == 0xDA;
  return count;
}

// `stream` with empty first scans of luma's last coefficient (one end-of-band
// run over its 225 blocks) before its EOI, to `scans` scans in all.
Bytes withScans(const Bytes& stream, size_t scans) {
  Bits bits;
  putEndOfBand(bits, 25 * 9);
  const Bytes empty = sos({1}, 63, 63, 0x00) + bits.Finish();
  Bytes out(stream.begin(), stream.end() - 2);
  for (size_t n = scanCount(stream); n < scans; ++n) out = out + empty;
  return out + eoi;
}

TEST(ScanCap, AThousandScansDecodeAndOneMoreIsRefused) {
  const Bytes picture = refinedPicture(0, Runs::AsLongAsAllowed);
  const Bytes atCap = withScans(picture, 1000);
  ASSERT_EQ(scanCount(atCap), 1000u);
  const std::vector<Bytes> planes = decodedPlanes(atCap);
  EXPECT_EQ(planes, decodedPlanes(picture)) << "empty scans change nothing";
  expectCloseToLibjpeg(planes, atCap);

  const auto pastCap = image::jpeg::Decode(withScans(picture, 1001));
  EXPECT_EQ(pastCap.err.Text(), "invalid JPEG format: too many scans");

  // Sequential scans count too: 1001 scans of an 8 x 8 grey picture.
  Bytes sequential = soi + dqt(1) + Sof(0xC0, 8, 8, {{1, 0x11}}) + dcTable + acTable();
  Bits block;
  block.Put(0, 1);                                    // DC difference 0
  block.Put(static_cast<uint32_t>(acCode(0x00)), 5);  // end of block
  const Bytes scan = sos({1}, 0, 63, 0x00) + block.Finish();
  for (int i = 0; i < 1000; ++i) sequential = sequential + scan;
  EXPECT_FALSE(image::jpeg::Decode(sequential + eoi).err);
  EXPECT_EQ(image::jpeg::Decode(sequential + scan + eoi).err.Text(),
            "invalid JPEG format: too many scans");
}

// A grey picture of side x side with one scan of `dataBytes` zero bytes, then
// `tail` (EOI, or nothing); the tables code every block in the fewest bits:
// "0" for DC difference 0 and EOB, and for an AC scan EOB14, whose 14 extra
// bits of zeros make a run of 16384 blocks in 15 bits.
Bytes greyScan(uint8_t sofCode, uint16_t side, uint8_t ss, uint8_t se, size_t dataBytes,
               const Bytes& tail = eoi) {
  const Bytes oneCodeAc = Segment(0xC4, Bytes{0x10, 1} + Bytes(15, 0) + Bytes{0x00});
  const Bytes runTable = Segment(0xC4, Bytes{0x10, 1} + Bytes(15, 0) + Bytes{0xE0});
  const bool acScan = ss != 0;
  return soi + dqt(1) + Sof(sofCode, side, side, {{1, 0x11}}) + dcTable +
         (acScan ? runTable : oneCodeAc) + sos({1}, ss, se, 0x00) + Bytes(dataBytes, 0x00) + tail;
}

struct LengthCase {
  const char* name;
  Bytes stream;
  const char* refusal;  // nullptr: decodes
};

std::vector<LengthCase> lengthCases() {
  // 2064 x 2064: 66564 blocks, planes of over 4 MiB, so that the first scan
  // must pay for them: a baseline scan needs 16641 bytes and a DC scan 8321.
  constexpr uint16_t side = 2064;
  const char* const atMarker = "invalid JPEG format: missing 0xff00 sequence";
  const char* const atEnd = "invalid JPEG format: short Huffman data";
  const char* const acFirst = "invalid JPEG format: AC scan before DC scan";
  // A DHT segment of 3 bytes, too short for its 16 counts.
  const Bytes badDht = {0xFF, 0xC4, 0x00, 0x05, 0x10, 0x00, 0x00};
  return {
      {"baseline_2_bits_a_block", greyScan(0xC0, side, 0, 63, 16641), nullptr},
      {"baseline_a_byte_short", greyScan(0xC0, side, 0, 63, 16640), atMarker},
      {"baseline_a_byte_short_no_eoi", greyScan(0xC0, side, 0, 63, 16640, {}), atEnd},
      {"progressive_dc_1_bit_a_block", greyScan(0xC2, side, 0, 0, 8321), nullptr},
      {"progressive_dc_a_byte_short", greyScan(0xC2, side, 0, 0, 8320), atMarker},
      // An AC scan with no DC scan before it is decoded when its data would
      // pay for its blocks as a DC scan's do; 10 bytes code its five runs.
      {"ac_first_with_a_bit_a_block", greyScan(0xC2, side, 1, 63, 8321), nullptr},
      {"ac_first_a_byte_short", greyScan(0xC2, side, 1, 63, 8320), acFirst},
      {"ac_first_with_no_data", greyScan(0xC2, side, 1, 63, 0), atMarker},
      // Planes of a few kilobytes are no bomb: they decode whatever the first
      // scan holds, as libjpeg decodes them (with a warning), and a fault
      // further on gives its own message.
      {"small_ac_first_a_byte_short", greyScan(0xC2, 64, 1, 63, 7), nullptr},
      {"small_ac_first_short_then_bad_dht", greyScan(0xC2, 64, 1, 63, 7, badDht + eoi),
       "invalid JPEG format: DHT has wrong length"},
      {"small_baseline_a_byte_short", greyScan(0xC0, 64, 0, 63, 15), atMarker},
      // Declared sizes whose memory cannot be had in this test: refused first.
      {"baseline_65535_square_4_bytes", greyScan(0xC0, 65535, 0, 63, 4, {}), atEnd},
      {"progressive_dc_65535_square_short", greyScan(0xC2, 65535, 0, 0, 8388607), atMarker},
      {"ac_first_65535_square_runs_only", greyScan(0xC2, 65535, 1, 63, 8192), acFirst},
  };
}

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class ScanLength : public testing::TestWithParam<LengthCase> {};

// With the budget all but spent (1 MiB left, which the small pictures' planes
// fit in), a refusal that came after the allocation would read "out of
// memory". A picture that decodes has the budget to itself.
TEST_P(ScanLength, RefusedBeforeAnyMemoryIsTaken) {
  const LengthCase& c = GetParam();
  if (c.refusal == nullptr) {
    EXPECT_TRUE(test_support::Succeeded(image::jpeg::Decode(c.stream).err));
    return;
  }
  const size_t taken = base::AvailableMemory() - 1024 * 1024;
  ASSERT_FALSE(base::CommitMemory(taken));
  const auto decoded = image::jpeg::Decode(c.stream);
  base::ReleaseMemory(taken);
  EXPECT_EQ(decoded.err.Text(), c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Streams, ScanLength, testing::ValuesIn(lengthCases()),
                         [](const testing::TestParamInfo<LengthCase>& caseInfo) {
                           return caseInfo.param.name;
                         });

}  // namespace
