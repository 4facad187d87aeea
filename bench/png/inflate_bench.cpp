// One-call inflate of each frame's joined IDAT data into a buffer of its
// exact size, over every frame of a PNG archive: ours (InflateExactly, the
// decoder's fast path), libdeflate's one-call inflate and zlib's.
//
//   inflate_bench [benchmark flags] [ARCHIVE.zip...]
//
// Without archives: the PNG archives bench/run_bench.sh makes
// (build-bench-run/bench-archives/png-*.zip), those that exist.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "bench/png/archive_entries.h"
#include "image/png/inflate.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using bench::png::Bytes;

struct Frame {
  Bytes stream;  // the joined IDAT data
  // Zero marks a frame that framesOf drops.
  size_t inflatedBytes = 0;
};

// The bytes a non-interlaced picture's rows take with their filter bytes;
// 0 for an interlaced one, which is left out.
size_t inflatedBytesOf(const uint8_t* ihdr) {
  const uint32_t width = base::LoadBe32(ihdr), height = base::LoadBe32(ihdr + 4);
  const unsigned depth = ihdr[8], colourType = ihdr[9];
  if (ihdr[12] != 0) return 0;
  // Greyscale and paletted pixels both have one sample.
  const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  // Bits are rounded up to whole bytes for each row, then one filter byte per row is added. A
  // 600x600 RGB picture of depth 8 takes 1800 * 600 + 600 = 1,080,600 bytes.
  return (static_cast<size_t>(width) * channels * depth + 7) / 8 * height + height;
}

// Every stored entry of a ZIP archive that is a PNG picture, as a frame.
std::vector<Frame> framesOf(const Bytes& zip) {
  std::vector<Frame> frames;
  for (const Bytes& entry : bench::png::StoredEntries(zip)) {
    Frame frame;
    // The walk starts after the 8-byte signature. Each chunk adds 12 bytes to its data: length,
    // type and CRC.
    for (size_t chunk = 8; chunk + 12 <= entry.size();) {
      const size_t length = base::LoadBe32(&entry[chunk]);
      const uint8_t* data = &entry[chunk + 8];
      if (std::memcmp(&entry[chunk + 4], "IHDR", 4) == 0)
        frame.inflatedBytes = inflatedBytesOf(data);
      // PNG may split one zlib stream over several IDAT chunks at any byte, so the pieces must be
      // joined before a one-call inflate.
      if (std::memcmp(&entry[chunk + 4], "IDAT", 4) == 0)
        frame.stream.insert(frame.stream.end(), data, data + length);
      chunk += 12 + length;
    }
    if (frame.inflatedBytes > 0 && !frame.stream.empty()) frames.push_back(std::move(frame));
  }
  return frames;
}

// Each inflater takes a frame and an output pointer and returns true only on success. The buffer
// is allocated once, before timing, so the loop measures inflating alone.
template <typename Inflate>
void inflateAll(benchmark::State& state, const std::vector<Frame>& frames, Inflate inflate) {
  size_t largest = 0, total = 0;
  for (const Frame& frame : frames) {
    largest = std::max(largest, frame.inflatedBytes);
    total += frame.inflatedBytes;
  }
  Bytes out(largest);
  for (auto _ : state) {
    for (const Frame& frame : frames) {
      if (!inflate(frame, out.data())) {
        state.SkipWithError("inflate failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  // The rate counts inflated bytes, not compressed ones.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv, so what remains is taken as archive paths.
  benchmark::Initialize(&argc, argv);
  std::vector<std::filesystem::path> archives(argv + 1, argv + argc);
  if (archives.empty())
    for (const char* kind : {"png-rgb8", "png-rgba8", "png-paletted"}) {
      const std::filesystem::path path = std::filesystem::path(ZIP2APNG_SOURCE_DIR) /
                                         "build-bench-run/bench-archives" /
                                         (kind + std::string(".zip"));
      if (std::filesystem::exists(path)) archives.push_back(path);
    }
  if (archives.empty()) {
    std::fprintf(stderr, "no PNG archives: run bench/run_bench.sh png-rgb8 once, or name them\n");
    return 1;
  }
  static std::vector<std::vector<Frame>> allFrames;
  // The benchmarks registered below keep references to the elements and run after the loop.
  // Without the reserve, a later emplace_back could move the elements and leave those references
  // dangling.
  allFrames.reserve(archives.size());
  // Reused by every libdeflate run, so its allocation is not timed. Being static, it can be used
  // in the inner lambda without a capture.
  static const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
      decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  for (const std::filesystem::path& archive : archives) {
    const std::vector<Frame>& frames =
        allFrames.emplace_back(framesOf(bench::png::ReadFile(archive)));
    const std::string name = archive.stem().string();
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), [&frames](benchmark::State& state) {
      inflateAll(state, frames, [](const Frame& frame, uint8_t* out) {
        return image::png::InflateExactly(frame.stream, {out, frame.inflatedBytes});
      });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libdeflate/" + name).c_str(), [&frames](
                                                                     benchmark::State& state) {
      inflateAll(state, frames, [](const Frame& frame, uint8_t* out) {
        // With a null pointer for the actual size, libdeflate reports output shorter than the
        // buffer as an error, so success means exactly inflatedBytes were written.
        return libdeflate_zlib_decompress(decompressor.get(), frame.stream.data(),
                                          frame.stream.size(), out, frame.inflatedBytes,
                                          nullptr) == LIBDEFLATE_SUCCESS;
      });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("zlib/" + name).c_str(), [&frames](benchmark::State& state) {
      inflateAll(state, frames, [](const Frame& frame, uint8_t* out) {
        // zlib reads the capacity from outBytes and writes back the size produced. uncompress also
        // accepts a shorter result, so the size is compared to hold zlib to the same exact-size
        // condition as libdeflate.
        uLongf outBytes = frame.inflatedBytes;
        return uncompress(out, &outBytes, frame.stream.data(), frame.stream.size()) == Z_OK &&
               outBytes == frame.inflatedBytes;
      });
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
