// Decoding the 60 frames of sample-600x600-60f.zip: our decoder against
// libjpeg-turbo decoding the same frames to raw (not upsampled) planes with its
// accurate integer IDCT, single thread, in one run; and reading the frames'
// outlines from their markers alone, which is what frames2apng's survey of a
// JPEG frame costs.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "image/jpeg/decoder.h"
#include "tests/support/shared_data.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using Frame = std::vector<uint8_t>;

// A byte promotes to a signed int, so the top one is widened to unsigned before its shift; from
// 0x80 up it would otherwise reach the sign bit. The bytes 50 4b 03 04 give 0x04034b50.
uint32_t little32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The stored entries of the archive, by walking its local headers.
std::vector<Frame> readFrames() {
  std::vector<Frame> frames;
  const auto folder = test_support::BenchDir();
  // With no bench folder the list stays empty, which each benchmark reports as an error instead of
  // timing nothing.
  if (!folder) return frames;
  const std::vector<uint8_t> zip = test_support::ReadWholeFile(*folder / "sample-600x600-60f.zip");
  size_t pos = 0;
  // A local header has 30 fixed bytes, so they must all be there before any field is read. The
  // walk ends at the first other signature, normally the central directory's.
  while (pos + 30 <= zip.size() && little32(&zip[pos]) == 0x04034b50) {
    const uint32_t size = little32(&zip[pos + 18]);
    // The name and the extra field lie between header and data, and both lengths vary. A header at
    // 0 with an 8-byte name, no extra field and size 100 has its data at 38 and the next header at
    // 138.
    const size_t data = pos + 30 + little16(&zip[pos + 26]) + little16(&zip[pos + 28]);
    // A compressed entry, or one running past the end, stops the walk; the frames before it are
    // kept.
    if (little16(&zip[pos + 8]) != 0 || data + size > zip.size()) break;
    frames.emplace_back(zip.begin() + static_cast<std::ptrdiff_t>(data),
                        zip.begin() + static_cast<std::ptrdiff_t>(data + size));
    pos = data + size;
  }
  return frames;
}

const std::vector<Frame>& frames() {
  // Read on the first call only. Each benchmark calls this before its timed loop, so file reading
  // stays out of the figures.
  static const std::vector<Frame> all = readFrames();
  return all;
}

void ours(benchmark::State& state) {
  if (frames().empty()) return state.SkipWithError("sample-600x600-60f.zip not found");
  for (auto _ : state) {
    for (const Frame& f : frames()) {
      auto result = image::jpeg::Decode(f);
      if (result.err) return state.SkipWithError(std::string(result.err.Text()).c_str());
      benchmark::DoNotOptimize(result.value.y.bytes.data());
    }
  }
  // One iteration covers the whole archive; counting frames as items makes the rate frames per
  // second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames().size()));
}

void outlines(benchmark::State& state) {
  if (frames().empty()) return state.SkipWithError("sample-600x600-60f.zip not found");
  for (auto _ : state) {
    for (const Frame& f : frames()) {
      auto outline = image::jpeg::ReadOpaqueOutline(f);
      if (!outline) return state.SkipWithError("no outline");
      benchmark::DoNotOptimize(outline->layout);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames().size()));
}

// The manager must stay the first member: errorExit casts the library's pointer to it back to the
// whole trap.
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that this handler not return, so it jumps back to the setjmp in libjpegRaw.
void errorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// One frame into freshly allocated planes, as a caller of either decoder needs them.
bool libjpegRaw(const Frame& frame) {
  jpeg_decompress_struct cinfo;
  ErrorTrap trap;
  cinfo.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = errorExit;
  std::unique_ptr<uint8_t[]> planes[MAX_COMPONENTS];
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, frame.data(), static_cast<unsigned long>(frame.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Output settings must stand between reading the header, which sets defaults, and starting
  // decompression, which acts on them.
  cinfo.raw_data_out = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  // Sampling factors go up to 4, so a component has at most 4 * DCTSIZE lines in one iMCU row.
  JSAMPROW rows[MAX_COMPONENTS][4 * DCTSIZE];
  JSAMPARRAY image[MAX_COMPONENTS];
  size_t strides[MAX_COMPONENTS];
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    strides[i] = static_cast<size_t>(c.width_in_blocks) * DCTSIZE;
    // Heights are rounded up to whole iMCU rows, since the library writes full blocks. A 600x600
    // picture with 2x2 luma sampling has 38 such rows, so luma gets 608 lines and chroma 304.
    planes[i].reset(new uint8_t[strides[i] * cinfo.total_iMCU_rows * c.v_samp_factor * DCTSIZE]);
    image[i] = rows[i];
  }
  for (JDIMENSION mcuRow = 0; mcuRow < cinfo.total_iMCU_rows; ++mcuRow) {
    for (int i = 0; i < cinfo.num_components; ++i) {
      const int lines = cinfo.comp_info[i].v_samp_factor * DCTSIZE;
      for (int r = 0; r < lines; ++r)
        rows[i][r] = planes[i].get() + (mcuRow * lines + r) * strides[i];
    }
    jpeg_read_raw_data(&cinfo, image, cinfo.max_v_samp_factor * DCTSIZE);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  benchmark::DoNotOptimize(planes[0].get());
  return true;
}

void libjpegTurboRaw(benchmark::State& state) {
  if (frames().empty()) return state.SkipWithError("sample-600x600-60f.zip not found");
  for (auto _ : state) {
    for (const Frame& f : frames()) {
      if (!libjpegRaw(f)) return state.SkipWithError("libjpeg-turbo failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames().size()));
}

BENCHMARK(ours)->Name("Decode60Frames/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(outlines)->Name("Outline60Frames/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(libjpegTurboRaw)->Name("Decode60Frames/libjpeg-turbo-raw")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
