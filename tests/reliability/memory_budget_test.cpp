// Runs that cannot be held in the machine's memory end with "out of memory",
// exit status 2 and an empty out.apng, before the memory is touched, instead of
// by the kernel's out-of-memory killer. The binary sees a small machine (a
// /proc/meminfo of 128 MiB mounted over the real one in a mount namespace of
// its own) and runs under a memory cap, so that a fault cannot take the test
// machine down. The pictures are valid unless said otherwise: only their size
// is at fault.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/zip_builder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::reliability {
namespace {

using test_support::TempDir;

constexpr uint64_t mib = uint64_t{1024} * 1024;
constexpr uint64_t machineBytes = 128 * mib;
// Above the largest single buffer a fault could fill (1 GiB), so that a run
// which filled it would show in its peak instead of failing to allocate.
constexpr uint64_t capBytes = 1536 * mib;
constexpr long allowanceKiB = long{64} * 1024;

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An all-zero picture (transparent black, or black grey) whose data holds
// `dataRows` of its rows: all of them, or fewer for a picture refused for its
// size before the missing data could be noticed.
Bytes zeroPng(uint32_t side, uint8_t depth, uint8_t colourType, uint32_t dataRows) {
  const uint64_t samples = colourType == 6 ? 4 : 1;
  const uint64_t rowBytes = 1 + side * samples * depth / 8;
  return test_support::Png()
      .Chunk("IHDR", test_support::Ihdr(side, side, depth, colourType))
      .Chunk("IDAT", test_support::ZlibOfZeros(rowBytes * dataRows))
      .End()
      .Stream();
}

// A grey JPEG of side x side with one scan, from spectral position `ss` to
// `se`, over `dataBytes` zero bytes, then EOI. Its tables code every block in
// the fewest bits there are: a DC table of one 1-bit code (difference 0) and an
// AC table of one 1-bit code, end of block for a baseline scan and an
// end-of-band run of 16384 blocks for a progressive AC one.
Bytes greyJpeg(uint16_t side, bool progressive, uint8_t ss, uint8_t se, uint64_t dataBytes) {
  const uint8_t hi = static_cast<uint8_t>(side >> 8), lo = static_cast<uint8_t>(side);
  const Bytes soi = {0xff, 0xd8};
  const Bytes dqt = concat({{0xff, 0xdb, 0x00, 0x43, 0x00}, Bytes(64, 1)});
  const Bytes sof = {0xff, static_cast<uint8_t>(progressive ? 0xc2 : 0xc0),
                     0x00, 0x0b,
                     0x08, hi,
                     lo,   hi,
                     lo,   0x01,
                     0x01, 0x11,
                     0x00};
  auto oneCodeTable = [](uint8_t tableClass, uint8_t symbol) {
    return concat({{0xff, 0xc4, 0x00, 0x14, tableClass, 1}, Bytes(15, 0), {symbol}});
  };
  const Bytes sos = {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, ss, se, 0x00};
  const Bytes eoi = {0xff, 0xd9};
  return concat({soi, dqt, sof, oneCodeTable(0x00, 0x00), oneCodeTable(0x10, ss == 0 ? 0x00 : 0xe0),
                 sos, Bytes(dataBytes, 0x00), eoi});
}

// A flat grey JPEG of side x side, as an encoder with optimised tables writes
// it: each block takes 2 bits in a baseline scan, 1 bit in the DC scan of a
// progressive one, which is all a progressive picture needs.
Bytes flatJpeg(uint16_t side, bool progressive) {
  const uint64_t blocks = uint64_t{(side + 7u) / 8} * ((side + 7u) / 8);
  return greyJpeg(side, progressive, 0, progressive ? 0 : 63,
                  (blocks * (progressive ? 1 : 2) + 7) / 8);
}

Bytes archiveOf(const Bytes& picture, int frames) {
  std::vector<test_support::ZipEntry> entries;
  entries.reserve(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) entries.push_back({std::to_string(i), picture});
  return test_support::StoredZip(entries);
}

RunOptions smallMachine() {
  RunOptions options;
  options.measureMemory = true;
  options.machineMemoryBytes = machineBytes;
  options.memoryCapBytes = capBytes;
  return options;
}

struct Conversion {
  BinaryRun outcome;
  uintmax_t outputBytes = 0;
};

Conversion convert(const Bytes& archive) {
  TempDir dir;
  Conversion run{test_support::RunOnArchive(dir.Path(), archive, smallMachine()), 0};
  // No out.apng when the small machine could not be made and the binary never ran.
  std::error_code noOutput;
  run.outputBytes = std::filesystem::file_size(dir.Path() / "out.apng", noOutput);
  return run;
}

size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class MemoryBudget : public testing::Test {
 protected:
  void SetUp() override {
    const Conversion valid = convert(archiveOf(test_support::TinyPng(), 1));
    if (valid.outcome.exitStatus == test_support::setupFailedStatus) {
      GTEST_SKIP() << "no mount namespace for a small machine's /proc/meminfo ("
                   << FirstLine(valid.outcome.err) << "); skipping";
    }
    ASSERT_EQ(valid.outcome.exitStatus, 0) << valid.outcome.err;
    validPeakKiB_ = valid.outcome.peakRssKiB;
  }
  long validPeakKiB_ = 0;
};

TEST(ZlibOfZeros, InflatesToExactlyThatManyZeros) {
  for (uint64_t count : {0u, 1u, 257u, 258u, 259u, 517u, 10'000'019u}) {
    SCOPED_TRACE(count);
    const Bytes stream = test_support::ZlibOfZeros(count);
    Bytes raw(count + 1, 0xaa);
    uLongf rawBytes = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawBytes, stream.data(), static_cast<uLong>(stream.size())),
              Z_OK);
    ASSERT_EQ(rawBytes, count);
    EXPECT_EQ(std::count(raw.begin(), raw.begin() + static_cast<long>(count), 0),
              static_cast<long>(count));
  }
}

struct Bomb {
  const char* name;
  Bytes picture;
  uint64_t declaredBytesPerFrame;  // the decoded picture alone
};

void PrintTo(const Bomb& b, std::ostream* out) { *out << b.name; }

std::vector<Bomb> bombs() {
  return {
      {"png_16384_square_rgba8", zeroPng(16384, 8, 6, 16384), 16384ull * 16384 * 4},
      {"png_65535_square_rgba16_one_row_of_data", zeroPng(65535, 16, 6, 1), 65535ull * 65535 * 8},
      {"jpeg_baseline_16384_square_grey", flatJpeg(16384, false), 16384ull * 16384},
      {"jpeg_progressive_65535_square_grey", flatJpeg(65535, true), 65536ull * 65536 * 3},
  };
}

class Bombs : public MemoryBudget, public testing::WithParamInterface<Bomb> {};

// Three frames each: the first is refused for its size, before it is decoded.
TEST_P(Bombs, RefusedAsOutOfMemoryBeforeTheMemoryIsTouched) {
  const Bomb& bomb = GetParam();
  const Conversion run = convert(archiveOf(bomb.picture, 3));
  EXPECT_EQ(run.outcome.exitStatus, 2) << run.outcome.err;
  EXPECT_EQ(FirstLine(run.outcome.err), "panic: out of memory");
  EXPECT_EQ(run.outcome.out, "len " + std::to_string(bomb.picture.size()) + "\n");
  EXPECT_EQ(run.outputBytes, 0u);
  EXPECT_LT(run.outcome.peakRssKiB, validPeakKiB_ + allowanceKiB)
      << "peak " << run.outcome.peakRssKiB << " KiB for " << bomb.declaredBytesPerFrame / 1024
      << " KiB declared a frame";
  std::cout << bomb.name << ": " << bomb.picture.size() << " bytes a frame declare "
            << bomb.declaredBytesPerFrame / mib << " MiB; peak " << run.outcome.peakRssKiB
            << " KiB (a valid one-frame run: " << validPeakKiB_ << " KiB)\n";
}

INSTANTIATE_TEST_SUITE_P(Inputs, Bombs, testing::ValuesIn(bombs()),
                         [](const testing::TestParamInfo<Bomb>& caseInfo) {
                           return caseInfo.param.name;
                         });

struct Implausible {
  const char* name;
  Bytes picture;
  std::string panicLine;
};

void PrintTo(const Implausible& c, std::ostream* out) { *out << c.name; }

std::vector<Implausible> implausibleJpegs() {
  const std::string atMarker = "panic: invalid JPEG format: missing 0xff00 sequence";
  return {
      {"baseline_65535_square_4_bytes", greyJpeg(65535, false, 0, 63, 4), atMarker},
      {"baseline_16384_square_half_its_data", greyJpeg(16384, false, 0, 63, 1 << 19), atMarker},
      {"progressive_65535_square_dc_scan_a_byte_short",
       greyJpeg(65535, true, 0, 0, 8192ull * 8192 / 8 - 1), atMarker},
      // No DC scan: one AC scan of end-of-band runs of 16384 blocks, 2 KB that
      // decode to a gigabyte of samples.
      {"progressive_32768_square_runs_only", greyJpeg(32768, true, 1, 63, 2048),
       "panic: invalid JPEG format: AC scan before DC scan"},
  };
}

class ImplausibleJpegs : public MemoryBudget, public testing::WithParamInterface<Implausible> {};

// Three frames each, on the small machine: a refusal after the allocation
// would read "out of memory".
TEST_P(ImplausibleJpegs, RefusedFromTheirMarkersBeforeAnyAllocation) {
  const Implausible& c = GetParam();
  const Conversion run = convert(archiveOf(c.picture, 3));
  EXPECT_EQ(run.outcome.exitStatus, 2) << run.outcome.err;
  EXPECT_EQ(FirstLine(run.outcome.err), c.panicLine);
  EXPECT_EQ(run.outcome.out, "len " + std::to_string(c.picture.size()) + "\n");
  EXPECT_EQ(run.outputBytes, 0u);
  EXPECT_LT(run.outcome.peakRssKiB, validPeakKiB_ + allowanceKiB);
  std::cout << c.name << ": " << c.picture.size() << " bytes a frame; peak "
            << run.outcome.peakRssKiB << " KiB\n";
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImplausibleJpegs, testing::ValuesIn(implausibleJpegs()),
                         [](const testing::TestParamInfo<Implausible>& caseInfo) {
                           return caseInfo.param.name;
                         });

// 2048 x 2048 grey frames of 4 MiB each: the budget counts every frame held, so
// 40 of them do not fit in 128 MiB and 20 do; at most 30 are held, 32 would be
// more than the machine.
TEST_F(MemoryBudget, FramesHeldTogetherAreCountedTogether) {
  const Bytes frame = zeroPng(2048, 8, 0, 2048);
  const Conversion tooMany = convert(archiveOf(frame, 40));
  EXPECT_EQ(tooMany.outcome.exitStatus, 2) << tooMany.outcome.err;
  EXPECT_EQ(FirstLine(tooMany.outcome.err), "panic: out of memory");
  EXPECT_EQ(tooMany.outputBytes, 0u);
  const size_t decoded = lineCount(tooMany.outcome.out);
  EXPECT_GT(decoded, 20u) << "refused before the frames filled the machine";
  EXPECT_LT(decoded, 33u) << "held more than 128 MiB of frames";
  // The budget keeps the resident memory a reserve (6.5 MiB here) below the
  // machine's, far more than the peak moves from run to run (about 150 KiB).
  EXPECT_LT(tooMany.outcome.peakRssKiB, validPeakKiB_ + static_cast<long>(machineBytes / 1024));
  std::cout << "40 frames of 4 MiB: " << decoded << " decoded; peak " << tooMany.outcome.peakRssKiB
            << " KiB\n";

  const Conversion fitting = convert(archiveOf(frame, 20));
  EXPECT_EQ(fitting.outcome.exitStatus, 0) << fitting.outcome.err;
  EXPECT_GT(fitting.outputBytes, 0u);
}

// A child memory control group of this process's own, with a limit and no
// swap, removed with the object; or the reason there can be none here.
class MemoryCgroup {
 public:
  static std::optional<MemoryCgroup> Make(uint64_t limitBytes, std::string& whyNot) {
    const std::optional<std::filesystem::path> parent = ownGroup(whyNot);
    if (!parent) return std::nullopt;
    MemoryCgroup group;
    group.path_ = *parent / ("zip2apng-test-" + std::to_string(::getpid()));
    std::error_code err;
    if (!std::filesystem::create_directory(group.path_, err)) {
      whyNot = "cannot make " + group.path_.string() + ": " + err.message();
      return std::nullopt;
    }
    group.v2_ = std::filesystem::exists(group.path_ / "memory.max");
    const std::string limit = std::to_string(limitBytes);
    const bool limited = group.v2_ ? put(group.path_ / "memory.max", limit)
                                   : put(group.path_ / "memory.limit_in_bytes", limit);
    if (!limited) {
      whyNot = "cannot set the limit of " + group.path_.string();
      return std::nullopt;
    }
    // No swap: where swap cannot be limited there is none to limit.
    if (group.v2_) {
      put(group.path_ / "memory.swap.max", "0");
    } else {
      put(group.path_ / "memory.memsw.limit_in_bytes", limit);
    }
    return group;
  }
  MemoryCgroup(MemoryCgroup&& other) noexcept : path_(std::move(other.path_)), v2_(other.v2_) {
    other.path_.clear();
  }
  MemoryCgroup& operator=(MemoryCgroup&&) = delete;
  ~MemoryCgroup() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  std::filesystem::path Procs() const { return path_ / "cgroup.procs"; }

 private:
  MemoryCgroup() = default;

  static bool put(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }

  static std::string text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The group of this process in the hierarchy with the memory controller:
  // cgroup v2 where it has the controller, else v1's memory hierarchy.
  static std::optional<std::filesystem::path> ownGroup(std::string& whyNot) {
    std::istringstream mounts(text("/proc/self/mountinfo"));
    std::optional<std::filesystem::path> v1Mount, v2Mount;
    for (std::string line; std::getline(mounts, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      const auto dash = std::find(f.begin(), f.end(), "-");
      if (f.size() < 5 || f.end() - dash < 4 || f[3] != "/") continue;
      if (dash[1] == "cgroup2") v2Mount = f[4];
      if (dash[1] == "cgroup" && ("," + dash[3] + ",").find(",memory,") != std::string::npos)
        v1Mount = f[4];
    }
    std::istringstream groups(text("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);) {
      const size_t first = line.find(':'), second = line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (line.starts_with("0::") && v2Mount &&
          text(*v2Mount / path.substr(1) / "cgroup.controllers").find("memory") !=
              std::string::npos) {
        return *v2Mount / path.substr(1);
      }
      if (v1Mount && ("," + controllers + ",").find(",memory,") != std::string::npos)
        return *v1Mount / path.substr(1);
    }
    whyNot = "no memory control group of this process's own to make a child group in";
    return std::nullopt;
  }

  std::filesystem::path path_;
  bool v2_ = false;
};

// Under a real limit of 64 MiB (a child memory control group, no swap), with
// 2048 x 2048 grey frames of 4 MiB each, from 40 MiB of frames to 80: every run
// converts or ends with "out of memory", never by the kernel's signal; those
// well below the limit (up to 10 frames: 40 MiB and 4 MiB of scanlines, 69%,
// which leaves room for a sanitizer's own memory) convert, and those above it
// do not.
TEST(MemoryBudgetUnderACgroup, EveryRunConvertsOrIsOutOfMemory) {
  constexpr uint64_t limitBytes = 64 * mib;
  std::string whyNot;
  const std::optional<MemoryCgroup> group = MemoryCgroup::Make(limitBytes, whyNot);
  if (!group) GTEST_SKIP() << whyNot;
  const Bytes frame = zeroPng(2048, 8, 0, 2048);
  for (int frames = 10; frames <= 20; ++frames) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    TempDir dir;
    RunOptions options;
    options.measureMemory = true;
    options.cgroupProcs = group->Procs();
    const BinaryRun run = test_support::RunOnArchive(dir.Path(), archiveOf(frame, frames), options);
    if (run.exitStatus == test_support::setupFailedStatus) GTEST_SKIP() << FirstLine(run.err);
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    if (frames <= 10) {
      EXPECT_EQ(run.exitStatus, 0) << run.err;
    }
    if (frames * 4 * mib >= limitBytes) {
      EXPECT_EQ(run.exitStatus, 2);
    }
    if (run.exitStatus != 0) {
      EXPECT_EQ(FirstLine(run.err), "panic: out of memory");
    }
    std::cout << frames << " frames of 4 MiB: exit " << run.exitStatus << ", peak "
              << run.peakRssKiB << " KiB\n";
  }
}

}  // namespace
}  // namespace zip2apng::reliability
