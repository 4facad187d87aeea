// Inputs that declare enormous sizes over a few bytes: each run must end with
// its error, leave out.apng empty, and use no more than 64 MiB beyond what a run
// on a valid one-frame archive uses. Memory that is set aside but never filled
// costs nothing; memory that is touched for data that never came would show.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/memory_budget.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/zip_builder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::reliability {
namespace {

using test_support::Actl;
using test_support::Be32;
using test_support::Concat;
using test_support::Fctl;
using test_support::Ihdr;
using test_support::TempDir;
using test_support::Zlib;

constexpr long allowanceKiB = long{64} * 1024;
const std::string outOfMemory = "panic: out of memory";

Bytes oneEntryArchive(const Bytes& picture) {
  return test_support::StoredZip({{"frame", picture}});
}

// A JPEG whose frame header declares 65535 x 65535, with tables and a scan
// header, then four bytes of entropy-coded data and no end.
Bytes hugeJpeg(uint8_t sofMarker, bool colour) {
  const Bytes soi = {0xff, 0xd8};
  const Bytes dqtHeader = {0xff, 0xdb, 0x00, 0x43, 0x00};
  const Bytes quantisers(64, 1);
  const Bytes sofGrey = {0xff, sofMarker, 0x00, 0x0b, 0x08, 0xff, 0xff,
                         0xff, 0xff,      0x01, 0x01, 0x11, 0x00};
  const Bytes sofColour = {0xff, sofMarker, 0x00, 0x11, 0x08, 0xff, 0xff, 0xff, 0xff, 0x03,
                           0x01, 0x22,      0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00};
  // One DC and one AC table, each of a single 1-bit code.
  const Bytes dhtDc = {0xff, 0xc4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0,
                       0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0x00};
  const Bytes dhtAc = {0xff, 0xc4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0,
                       0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0x00};
  const uint8_t spectralEnd =
      sofMarker == 0xc2 ? 0x00 : 0x3f;  // a progressive scan starts with DC alone
  const Bytes sosGrey = {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, spectralEnd, 0x00};
  const Bytes sosColour = {0xff, 0xda, 0x00, 0x0c, 0x03, 0x01,        0x00,
                           0x02, 0x00, 0x03, 0x00, 0x00, spectralEnd, 0x00};
  const Bytes entropyData(4, 0x00);
  return Concat({soi, dqtHeader, quantisers, colour ? sofColour : sofGrey, dhtDc, dhtAc,
                 colour ? sosColour : sosGrey, entropyData});
}

// A PNG with the given IHDR and then `rows`, the filtered rows, compressed.
Bytes pngWithHeader(const Bytes& ihdr, const Bytes& rows = {0, 0x80}) {
  return test_support::Png().Chunk("IHDR", ihdr).Chunk("IDAT", Zlib(rows)).End().Stream();
}

// A one-frame APNG with the given IHDR whose fcTL, before IDAT, declares
// frameWidth x 1; then a one-row image, compressed.
Bytes apngWithFrameOfWidth(const Bytes& ihdr, uint32_t frameWidth) {
  return test_support::Png()
      .Chunk("IHDR", ihdr)
      .Chunk("acTL", Actl(1))
      .Chunk("fcTL", Fctl(0, frameWidth, 1))
      .Chunk("IDAT", Zlib({0, 0x80}))
      .End()
      .Stream();
}

// A 65536 x 65536 8-bit grey PNG with its whole first row: the row fits in any
// memory, the picture (2^32 bytes) not in a 32-bit one.
Bytes pngGreyWithWholeFirstRow() {
  Bytes row(65537, 0x55);
  row[0] = 0;  // filter type None
  return pngWithHeader(Ihdr(65536, 65536, 8, 0), row);
}

// An APNG whose first frame is 1x1 RGBA16 and whose second frame's fcTL
// declares width x 1.
Bytes apngSecondFrameOfWidth(uint32_t width) {
  return test_support::Png()
      .Chunk("IHDR", Ihdr(1, 1, 16, 6))
      .Chunk("acTL", Actl(2))
      .Chunk("fcTL", Fctl(0, 1, 1))
      .Chunk("IDAT", Zlib({0, 1, 2, 3, 4, 5, 6, 7, 8}))
      .Chunk("fcTL", Fctl(1, width, 1))
      .Chunk("fdAT", Concat({Be32(2), Zlib({0, 0x80})}))
      .End()
      .Stream();
}

struct HostileCase {
  const char* name;
  Bytes archive;
  std::string panicLine;
  // What the run meets before the end of the data, in bytes: the largest size it
  // computes, which must fit in size_t, and the blocks it sets aside untouched,
  // in the order it asks for them and held together, which the system must
  // grant and the run's memory budget hold. Where either cannot be had (a
  // 32-bit target, a machine that refuses the reservations) the run ends with
  // "panic: out of memory" instead, and the test expects that.
  uint64_t computedBytes = 0;
  std::vector<uint64_t> reservedBlocks{};
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

constexpr uint64_t twoPow32 = uint64_t{1} << 32;
constexpr uint64_t rgba16RowOfWidth2Pow31Minus1 = uint64_t{0x7fffffff} * 8;

std::vector<HostileCase> hostileCases() {
  return {
      {"zip_entry_declaring_4_GiB",
       test_support::LocalEntry(
           {.name = "big.jpg", .data = {0xff, 0xd8, 0xff}, .declaredSize = 0xffffffff}),
       "panic: unexpected EOF",
       0xffffffff,
       {0xffffffff}},
      // The planes are set aside only once the first scan holds a bit for each
      // of its blocks; four bytes do not, so nothing is set aside on any target.
      {"jpeg_baseline_grey_65535_square", oneEntryArchive(hugeJpeg(0xc0, false)),
       "panic: invalid JPEG format: short Huffman data"},
      {"jpeg_baseline_colour_65535_square", oneEntryArchive(hugeJpeg(0xc0, true)),
       "panic: invalid JPEG format: short Huffman data"},
      {"jpeg_progressive_colour_65535_square", oneEntryArchive(hugeJpeg(0xc2, true)),
       "panic: invalid JPEG format: short Huffman data"},
      {"png_largest_dimensions",
       oneEntryArchive(pngWithHeader(Ihdr(0x7fffffff, 0x7fffffff, 16, 6))),
       "panic: apng: unsupported feature: dimension overflow"},
      // The largest size whose width x height x 8 still fits a signed 64-bit
      // number. The PNG picture is set aside only once its first row has come;
      // before it, an IDAT picture's inflate window of one row (and a little
      // more). A later frame's rows are counted in 64 bits and pass through
      // without being held.
      {"png_largest_allowed_rgba16",
       oneEntryArchive(pngWithHeader(Ihdr(0x7fffffff, 1u << 29, 16, 6))),
       "panic: apng: invalid format: not enough pixel data",
       rgba16RowOfWidth2Pow31Minus1,
       {rgba16RowOfWidth2Pow31Minus1}},
      {"png_65535_square_rgba16", oneEntryArchive(pngWithHeader(Ihdr(65535, 65535, 16, 6))),
       "panic: apng: invalid format: not enough pixel data"},
      // Rows and pictures of exactly 2^32 bytes, which a 32-bit size would wrap to 0.
      {"png_rgba16_2_pow_29_by_1",
       oneEntryArchive(pngWithHeader(Ihdr(1u << 29, 1, 16, 6))),
       "panic: apng: invalid format: not enough pixel data",
       twoPow32,
       {twoPow32}},
      {"png_grey8_65536_square_first_row_whole",
       oneEntryArchive(pngGreyWithWholeFirstRow()),
       "panic: apng: invalid format: not enough pixel data",
       twoPow32,
       {twoPow32}},
      {"apng_fdat_frame_rgba16_2_pow_29_by_1", oneEntryArchive(apngSecondFrameOfWidth(1u << 29)),
       "panic: apng: invalid format: not enough pixel data"},
      {"apng_fctl_2_pow_31_by_1_before_idat",
       oneEntryArchive(apngWithFrameOfWidth(Ihdr(1, 1, 16, 6), 1u << 31)),
       "panic: apng: invalid format: non-positive dimension"},
      {"apng_fctl_2_pow_31_minus_1_by_1_before_idat",
       oneEntryArchive(apngWithFrameOfWidth(Ihdr(1, 1, 16, 6), 0x7fffffff)),
       "panic: apng: invalid format: not enough pixel data",
       rgba16RowOfWidth2Pow31Minus1,
       {rgba16RowOfWidth2Pow31Minus1}},
      {"apng_fdat_frame_2_pow_31_by_1", oneEntryArchive(apngSecondFrameOfWidth(1u << 31)),
       "panic: apng: invalid format: non-positive dimension"},
      {"apng_fdat_frame_2_pow_31_minus_1_by_1", oneEntryArchive(apngSecondFrameOfWidth(0x7fffffff)),
       "panic: apng: invalid format: not enough pixel data"},
  };
}

// Whether the system sets aside these blocks of untouched memory, each in one
// piece and all held together, as the run asks for them: the same requests
// meet the same policy (the kernel's overcommit rules, an address-space limit),
// so the answer here is the answer the run gets.
bool systemGrants(const std::vector<uint64_t>& blocks) {
  std::vector<std::pair<void*, size_t>> held;
  bool granted = true;
  for (uint64_t bytes : blocks) {
    if (bytes > std::numeric_limits<size_t>::max()) {
      granted = false;
      break;
    }
    void* block = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      granted = false;
      break;
    }
    held.emplace_back(block, static_cast<size_t>(bytes));
  }
  for (const auto& [block, bytes] : held) ::munmap(block, bytes);
  return granted;
}

// Whether the run's memory budget holds all the blocks at once. The budget
// comes from the machine and the control group, the same for this process as
// for the binary it starts.
bool budgetHolds(const std::vector<uint64_t>& blocks) {
  uint64_t total = 0;
  for (uint64_t bytes : blocks) total += bytes;
  return total <= base::MemoryLimit();
}

// The one outcome a case may have here.
std::string expectedPanic(const HostileCase& c) {
  const bool sizeFits = c.computedBytes <= std::numeric_limits<size_t>::max();
  const bool reserved = budgetHolds(c.reservedBlocks) && systemGrants(c.reservedBlocks);
  return sizeFits && reserved ? c.panicLine : outOfMemory;
}

class HostileSize : public testing::TestWithParam<HostileCase> {};

// The peak of a run on a valid one-frame archive: the program, its libraries
// and the sanitizer runtime, as this test process starts them.
RunOptions measured() {
  RunOptions options;
  options.measureMemory = true;
  return options;
}

long validRunPeakKiB() {
  TempDir dir;
  const BinaryRun run =
      test_support::RunOnArchive(dir.Path(), oneEntryArchive(test_support::TinyPng()), measured());
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_GT(run.peakRssKiB, 0);
  return run.peakRssKiB;
}

TEST_P(HostileSize, EndsWithItsErrorInBoundedMemory) {
  const HostileCase& c = GetParam();
  const long validPeakKiB = validRunPeakKiB();
  TempDir dir;
  const BinaryRun run = test_support::RunOnArchive(dir.Path(), c.archive, measured());

  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_EQ(FirstLine(run.err), expectedPanic(c));
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "out.apng"), 0u);
  // Under an emulator the peak is the emulator's, not the program's.
  if (!test_support::RunsEmulated()) {
    EXPECT_LT(run.peakRssKiB, validPeakKiB + allowanceKiB)
        << "peak " << run.peakRssKiB << " KiB against " << validPeakKiB << " KiB for a valid run";
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileSize, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& caseInfo) {
                           return caseInfo.param.name;
                         });

// A flat 64 x 64 grey progressive JPEG of `scans` scans: its DC scan (a bit for
// each of its 64 blocks), then empty AC scans, each one end-of-band run of 64.
Bytes scanFlood(int scans) {
  const Bytes head = {0xff, 0xd8, 0xff, 0xc2, 0x00, 0x0b, 0x08, 0x00,
                      0x40, 0x00, 0x40, 0x01, 0x01, 0x11, 0x00};
  const Bytes dqt = Concat({{0xff, 0xdb, 0x00, 0x43, 0x00}, Bytes(64, 1)});
  // DC difference 0 is "0"; so is EOB6, whose 6 extra bits are 0 for a run of 64.
  const Bytes dcTable = Concat({{0xff, 0xc4, 0x00, 0x14, 0x00, 1}, Bytes(15, 0), {0x00}});
  const Bytes acTable = Concat({{0xff, 0xc4, 0x00, 0x14, 0x10, 1}, Bytes(15, 0), {0x60}});
  Bytes out = Concat({head,
                      dqt,
                      dcTable,
                      acTable,
                      {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00},
                      Bytes(8, 0)});
  const Bytes acScan = {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3f, 0x00, 0x01};
  for (int i = 1; i < scans; ++i) out.insert(out.end(), acScan.begin(), acScan.end());
  return Concat({out, {0xff, 0xd9}});
}

// The cap on scans is 1000: a picture of that many converts, one of more is
// refused as malformed.
TEST(ScanFlood, AtTheCapConvertsAndPastItIsRefused) {
  TempDir atCap;
  const BinaryRun converted =
      test_support::RunOnArchive(atCap.Path(), oneEntryArchive(scanFlood(1000)));
  EXPECT_EQ(converted.exitStatus, 0) << converted.err;
  EXPECT_GT(std::filesystem::file_size(atCap.Path() / "out.apng"), 0u);

  TempDir pastCap;
  const BinaryRun refused =
      test_support::RunOnArchive(pastCap.Path(), oneEntryArchive(scanFlood(1001)));
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(FirstLine(refused.err), "panic: invalid JPEG format: too many scans");
  EXPECT_EQ(std::filesystem::file_size(pastCap.Path() / "out.apng"), 0u);
}

}  // namespace
}  // namespace zip2apng::reliability
