// EncodeAnimation on the 60 frames of sample-600x600-60f.zip (YCbCr 4:2:0, so
// Truecolour16) against libdeflate alone compressing the same scanlines at
// level 6 with one reused compressor. The gap between the two is what the
// writer adds: building the rows, cutting chunks, CRC-32 and the writes.
//
//   apng_writer_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// and compare the two medians; BM_BuildScanlines shows the row building's share.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "apng_writer/apng_writer.h"
#include "apng_writer/frame_data.h"
#include "apng_writer/row_builders.h"
#include "apng_writer/row_filters.h"
#include "apng_writer/row_kernels.h"
#include "tests/support/shared_data.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using image::DecodedImage;

// Ends the whole process, so callers can use a checked value on the next line without an else
// branch.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "apng_writer_bench: %s\n", what);
  std::exit(1);
}

// The bytes are promoted to int before the shift, and the result is at most 65535.
uint32_t load16le(const uint8_t* p) { return p[0] | p[1] << 8; }
// The upper half is already a uint32_t when it is shifted by 16, so a high byte of 0x80 or more
// cannot overflow a signed int. The bytes 50 4b 03 04 give 0x04034b50.
uint32_t load32le(const uint8_t* p) { return load16le(p) | load16le(p + 2) << 16; }

// The stored entries' data, walking the local headers front to back.
std::vector<std::span<const uint8_t>> storedEntries(const std::vector<uint8_t>& archive) {
  // The spans point into `archive` and copy nothing, so the archive must stay alive and unchanged
  // while they are used.
  std::vector<std::span<const uint8_t>> entries;
  size_t at = 0;
  // `at` never passes the archive's size, because the length check below precedes each advance, so
  // the subtraction cannot wrap. The walk ends at the first record with another signature,
  // normally the central directory.
  while (archive.size() - at >= 30 && load32le(&archive[at]) == 0x04034b50) {
    const uint8_t* header = &archive[at];
    if (load16le(header + 8) != 0) fail("an entry is not stored");
    const size_t dataBytes = load32le(header + 18);
    // The name and the extra field lie between the 30 fixed bytes and the data, each with its own
    // length. A header at 0 with an 8-byte name and no extra field puts the data at 38.
    const size_t dataAt = at + 30 + load16le(header + 26) + load16le(header + 28);
    // The first comparison has to come first: it keeps the subtraction in the second from wrapping
    // to a huge value.
    if (dataAt > archive.size() || archive.size() - dataAt < dataBytes)
      fail("an entry is cut short");
    entries.emplace_back(&archive[dataAt], dataBytes);
    at = dataAt + dataBytes;
  }
  return entries;
}

// A 4:2:0 JPEG into its Y, Cb and Cr planes through libjpeg-turbo's raw-data
// interface (no upsampling, no colour conversion), islow inverse DCT.
DecodedImage decodeYCbCr420(std::span<const uint8_t> jpeg) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before the decompressor is created, since creation itself
  // reports through it. libjpeg's standard manager exits the process on a fatal error, which is
  // why most calls below have no check.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  // The source reads straight from the span, so the entry's bytes have to outlive the decoding.
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Raw output delivers the planes as they are sampled in the file, so any other sampling would
  // not fit the k420 layout set below.
  if (cinfo.num_components != 3 || cinfo.comp_info[0].h_samp_factor != 2 ||
      cinfo.comp_info[0].v_samp_factor != 2 || cinfo.comp_info[1].h_samp_factor != 1 ||
      cinfo.comp_info[1].v_samp_factor != 1 || cinfo.comp_info[2].h_samp_factor != 1 ||
      cinfo.comp_info[2].v_samp_factor != 1) {
    fail("a frame is not YCbCr 4:2:0");
  }
  // Both settings take effect in jpeg_start_decompress, so they belong after the header is read,
  // which sets the defaults, and before the start.
  cinfo.raw_data_out = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);

  DecodedImage image;
  image.bounds = {0, 0, cinfo.image_width, cinfo.image_height};
  image.layout = image::PixelLayout::YCbCr;
  image.subsampling = image::ChromaSubsampling::k420;
  image::Plane* planes[3] = {&image.y, &image.cb, &image.cr};
  // For 4:2:0 this is 2 * 8 = 16 luma rows, which cover the same picture area as 8 rows of each
  // chroma plane.
  const size_t rowsPerIMcu = static_cast<size_t>(cinfo.max_v_samp_factor) * DCTSIZE;
  for (int c = 0; c < 3; ++c) {
    const jpeg_component_info& component = cinfo.comp_info[c];
    // Whole blocks and whole iMCU rows, as the raw interface fills them.
    planes[c]->stride = size_t{component.width_in_blocks} * DCTSIZE;
    // The planes can be larger than the picture. A 600x600 frame has 38 iMCU rows, so luma gets 38
    // * 2 * 8 = 608 rows and each chroma plane 304. Sizing by the picture's height would let the
    // last raw read write past the end.
    const size_t rows =
        static_cast<size_t>(cinfo.total_iMCU_rows) * component.v_samp_factor * DCTSIZE;
    base::Result<base::ByteBuffer> bytesAllocation =
        base::ByteBuffer::Zeroed(planes[c]->stride * rows);
    if (bytesAllocation.err) fail("out of memory");
    planes[c]->bytes = std::move(bytesAllocation.value);
  }
  std::vector<JSAMPROW> rowPointers[3];
  // Each raw read moves output_scanline on by a whole iMCU row, here 16, so the last pass of a
  // 600-row picture starts at 592 and ends at 608.
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t iMcuRow = cinfo.output_scanline / rowsPerIMcu;
    JSAMPARRAY arrays[3];
    for (int c = 0; c < 3; ++c) {
      const size_t rows = static_cast<size_t>(cinfo.comp_info[c].v_samp_factor) * DCTSIZE;
      rowPointers[c].resize(rows);
      // Points the library at the planes themselves, so nothing is copied afterwards. At scanline
      // 32 the iMCU row is 2: luma fills rows 32 to 47, and each chroma plane rows 16 to 23.
      for (size_t r = 0; r < rows; ++r) rowPointers[c][r] = planes[c]->Row(iMcuRow * rows + r);
      arrays[c] = rowPointers[c].data();
    }
    // The library demands room for at least one full iMCU row per call and returns the number of
    // luma rows it delivered. Going on after a 0 would repeat the same pass for ever.
    if (jpeg_read_raw_data(&cinfo, arrays, static_cast<JDIMENSION>(rowsPerIMcu)) == 0)
      fail("raw read stalled");
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return image;
}

// Drops the bytes and adds up their number, so the encoding times contain no file output.
class CountingSink final : public base::ByteSink {
 public:
  base::Error Write(std::span<const uint8_t> bytes) override {
    bytesTaken += bytes.size();
    return {};
  }
  size_t bytesTaken = 0;
};

// The scanlines stay empty until fixture() fills them; from then on scanlines[i] belongs to
// animation.frames[i].
struct Fixture {
  apng_writer::Animation animation;
  std::vector<base::ByteBuffer> scanlines;  // each frame's rows, as the writer builds them
};

// The pictures alone, so that a process running BM_EncodeThreads only holds no
// rows beside the writer's own.
Fixture& pictures() {
  // Loading and decoding happen once, on the first call. The reference is not const because
  // fixture() adds the scanlines to this same object.
  static Fixture f = [] {
    Fixture built;
    const auto dir = test_support::BenchDir();
    if (!dir) fail("benchmark archives not found (set ZIP2APNG_BENCH)");
    const std::vector<uint8_t> archive =
        test_support::ReadWholeFile(*dir / "sample-600x600-60f.zip");
    if (archive.empty()) fail("cannot read sample-600x600-60f.zip");
    // The entries refer to `archive`, which lives until the lambda returns; decoding writes the
    // pixels to buffers of their own, so no frame depends on it later.
    for (std::span<const uint8_t> entry : storedEntries(archive)) {
      apng_writer::AnimationFrame frame;
      frame.image = decodeYCbCr420(entry);
      // 1000/1000 shows each frame for one second.
      frame.delay_num = 1000;
      frame.delay_den = 1000;
      built.animation.frames.push_back(std::move(frame));
    }
    return built;
  }();
  return f;
}

// The pictures and their scanlines.
const Fixture& fixture() {
  static const Fixture& f = []() -> Fixture& {
    Fixture& built = pictures();
    for (const auto& frame : built.animation.frames) {
      const auto [geometry, err] =
          apng_writer::GeometryOf(frame.image, apng_writer::EncodingKind::Truecolour16);
      if (err) fail("frame too large");
      base::Result<base::ByteBuffer> rowsAllocation = base::ByteBuffer::Zeroed(geometry.totalBytes);
      if (rowsAllocation.err) fail("out of memory");
      base::ByteBuffer rows = std::move(rowsAllocation.value);
      apng_writer::BuildScanlines(frame.image, apng_writer::EncodingKind::Truecolour16, geometry,
                                  apng_writer::RowBuilders::SpecialisedWhereAvailable, rows.span());
      built.scanlines.push_back(std::move(rows));
    }
    return built;
  }();
  return f;
}

double peakResidentMiB() {
  // ru_maxrss is a high-water mark and never falls, so a benchmark run later in the process
  // inherits the peak of the earlier ones.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// EncodeAnimation with state.range(0) threads. Its peak_rss_MiB counter is the
// process's peak, meaningful when the benchmark runs alone in its process
// (bench/apng_writer/threads.sh runs each thread count so).
void BM_EncodeThreads(benchmark::State& state) {
  const apng_writer::Animation& animation = pictures().animation;
  const apng_writer::EncodeOptions options{.threads = static_cast<unsigned>(state.range(0))};
  size_t outputBytes = 0;
  for (auto _ : state) {
    // A new sink for each iteration starts the count at zero, so the counter reports the size of
    // one animation rather than the sum over all iterations.
    CountingSink sink;
    if (auto err = apng_writer::EncodeAnimation(sink, animation, options))
      fail("EncodeAnimation failed");
    outputBytes = sink.bytesTaken;
  }
  state.counters["output_bytes"] = static_cast<double>(outputBytes);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void BM_EncodeAnimation(benchmark::State& state) {
  // The fixture is built before the loop, and only the loop is timed, so decoding the frames does
  // not enter the figure.
  const Fixture& f = fixture();
  size_t outputBytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    if (auto err = apng_writer::EncodeAnimation(sink, f.animation)) fail("EncodeAnimation failed");
    outputBytes = sink.bytesTaken;
  }
  state.counters["frames"] = static_cast<double>(f.animation.frames.size());
  state.counters["output_bytes"] = static_cast<double>(outputBytes);
}

void BM_LibdeflateAlone(benchmark::State& state) {
  const Fixture& f = fixture();
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  if (compressor == nullptr) fail("out of memory");
  // One output buffer serves every frame, so it is sized for the largest. With room for the
  // compress bound, libdeflate cannot run out of space, which it would report as 0 and so silently
  // lower the total.
  size_t largest = 0;
  for (const auto& rows : f.scanlines) largest = std::max(largest, rows.size());
  base::Result<base::ByteBuffer> outAllocation =
      base::ByteBuffer::Zeroed(libdeflate_zlib_compress_bound(compressor, largest));
  if (outAllocation.err) fail("out of memory");
  base::ByteBuffer out = std::move(outAllocation.value);
  size_t compressedBytes = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter holds the bytes of one pass over the frames.
    compressedBytes = 0;
    for (const auto& rows : f.scanlines) {
      compressedBytes +=
          libdeflate_zlib_compress(compressor, rows.data(), rows.size(), out.data(), out.size());
    }
    benchmark::DoNotOptimize(compressedBytes);
  }
  libdeflate_free_compressor(compressor);
  state.counters["frames"] = static_cast<double>(f.scanlines.size());
  state.counters["compressed_bytes"] = static_cast<double>(compressedBytes);
}

// The row building alone, into one reused buffer: the writer's own share.
void BM_BuildScanlines(benchmark::State& state) {
  const Fixture& f = fixture();
  base::Result<base::ByteBuffer> rowsAllocation =
      base::ByteBuffer::Zeroed(f.scanlines.front().size());
  if (rowsAllocation.err) fail("out of memory");
  base::ByteBuffer rows = std::move(rowsAllocation.value);
  for (auto _ : state) {
    for (const auto& frame : f.animation.frames) {
      const auto [geometry, err] =
          apng_writer::GeometryOf(frame.image, apng_writer::EncodingKind::Truecolour16);
      apng_writer::BuildScanlines(frame.image, apng_writer::EncodingKind::Truecolour16, geometry,
                                  apng_writer::RowBuilders::SpecialisedWhereAvailable,
                                  rows.span().first(geometry.totalBytes));
    }
    benchmark::DoNotOptimize(rows.data());
  }
}

// The drop-alpha versions this processor runs, the portable one first.
const std::vector<base::KernelVersion<apng_writer::DropAlphaKernel>>& dropAlphaVersions() {
  static const auto runnable = base::RunnableKernels(apng_writer::DropAlphaVersions());
  return runnable;
}

// Each version of the Rgba8 -> Truecolour8 kernel over 600 rows of 600 random
// pixels, one frame of an RGB8 PNG archive.
void BM_DropAlpha(benchmark::State& state) {
  const base::KernelVersion<apng_writer::DropAlphaKernel> version =
      dropAlphaVersions()[static_cast<size_t>(state.range(0))];
  constexpr size_t width = 600, height = 600;
  std::vector<uint8_t> rgba(4 * width * height);
  uint32_t seed = 1;
  for (uint8_t& b : rgba) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> rgb(3 * width * height);
  for (auto _ : state) {
    for (size_t r = 0; r < height; ++r)
      version.run(&rgba[4 * width * r], width, &rgb[3 * width * r]);
    benchmark::DoNotOptimize(rgb.data());
  }
  state.SetLabel(version.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rgba.size()));
}

// One Truecolour8 frame of 600 x 600 random pixels as unfiltered scanlines.
constexpr apng_writer::FrameGeometry filterGeometry{
    .width = 600, .height = 600, .rowBytes = 1 + 3 * 600, .totalBytes = 600 * (1 + 3 * 600)};
const std::vector<uint8_t>& filterInput() {
  static const std::vector<uint8_t> rows = [] {
    std::vector<uint8_t> bytes(filterGeometry.totalBytes);
    uint32_t seed = 1;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (size_t r = 0; r < filterGeometry.height; ++r) bytes[r * filterGeometry.rowBytes] = 0;
    return bytes;
  }();
  return rows;
}

// Version state.range(1) of filter type state.range(0)'s kernel over every
// row of the frame: the time per frame of a fixed filter.
void BM_FilterKernel(benchmark::State& state) {
  const auto type = static_cast<apng_writer::FilterType>(state.range(0));
  const auto versions = base::RunnableKernels(apng_writer::FilterVersions(type));
  if (static_cast<size_t>(state.range(1)) >= versions.size()) {
    state.SkipWithError("no such version on this processor");
    return;
  }
  const auto version = versions[static_cast<size_t>(state.range(1))];
  const std::vector<uint8_t>& raw = filterInput();
  const size_t rowBytes = filterGeometry.rowBytes;
  std::vector<uint8_t> out(raw.size());
  const std::vector<uint8_t> zeros(rowBytes);
  for (auto _ : state) {
    uint64_t cost = 0;
    for (size_t r = 0; r < filterGeometry.height; ++r) {
      const uint8_t* row = &raw[r * rowBytes + 1];
      cost += version.run(row, r == 0 ? zeros.data() : row - rowBytes, rowBytes - 1, 3,
                          &out[r * rowBytes + 1]);
    }
    benchmark::DoNotOptimize(cost);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(version.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

// A whole frame under each strategy with the chosen kernels; MinimumSum
// runs every filter type on every row.
void BM_FilterScanlines(benchmark::State& state) {
  const auto filter = static_cast<apng_writer::RowFilter>(state.range(0));
  const std::vector<uint8_t>& raw = filterInput();
  std::vector<uint8_t> out(raw.size());
  std::vector<uint8_t> scratch(apng_writer::FilterScratchBytes(filterGeometry.rowBytes));
  for (auto _ : state) {
    apng_writer::FilterScanlines(raw, filterGeometry, 3, filter, scratch, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

BENCHMARK(BM_FilterKernel)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterScanlines)->DenseRange(1, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeAnimation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibdeflateAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildScanlines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DropAlpha)
    ->DenseRange(0, static_cast<int64_t>(dropAlphaVersions().size()) - 1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
