// Level-6 compression of the converter's own rows by different builds of
// libdeflate, side by side in one process: the copy this program links (the
// build's choice, see ZIP2APNG_STATIC_LIBDEFLATE) and every shared copy named
// with --libdeflate=PATH (by default the system's libdeflate.so.0), each loaded
// with dlopen into its own symbol scope.
//
// The rows are those of an APNG the converter wrote: each frame's IDAT or fdAT
// data, inflated. Before timing, every copy must give back exactly the frame
// data the APNG holds, so the copies are compared on the same output bytes.
//
//   deflate_bench --apng=out.apng [--libdeflate=PATH]... [--frames=N]
//       --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/apng_checker.h"
#include "tests/support/shared_data.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "deflate_bench: %s\n", what.c_str());
  std::exit(1);
}

// The four entry points the writer uses, from whichever copy of libdeflate.
struct Deflate {
  std::string name;
  decltype(&libdeflate_alloc_compressor) allocCompressor;
  decltype(&libdeflate_zlib_compress) zlibCompress;
  decltype(&libdeflate_zlib_compress_bound) zlibCompressBound;
  decltype(&libdeflate_free_compressor) freeCompressor;
};

Deflate linkedCopy() {
  return {"linked", libdeflate_alloc_compressor, libdeflate_zlib_compress,
          libdeflate_zlib_compress_bound, libdeflate_free_compressor};
}

template <typename Function>
Function symbol(void* library, const char* name, const std::string& path) {
  void* address = dlsym(library, name);
  if (!address) fail(path + " has no " + name);
  return reinterpret_cast<Function>(address);
}

// RTLD_DEEPBIND keeps the library's calls among its own functions inside it.
Deflate loadedCopy(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (!library) fail(dlerror());
  return {
      "dlopen:" + path,
      symbol<decltype(&libdeflate_alloc_compressor)>(library, "libdeflate_alloc_compressor", path),
      symbol<decltype(&libdeflate_zlib_compress)>(library, "libdeflate_zlib_compress", path),
      symbol<decltype(&libdeflate_zlib_compress_bound)>(library, "libdeflate_zlib_compress_bound",
                                                        path),
      symbol<decltype(&libdeflate_free_compressor)>(library, "libdeflate_free_compressor", path)};
}

// One frame: its rows, filter bytes included, and the zlib stream the APNG holds for them.
struct Frame {
  std::vector<uint8_t> rows;
  std::vector<uint8_t> stored;
};

// Each frame's zlib stream as the APNG holds it and its rows, inflated by zlib,
// once the stream has passed the tests' checker.
std::vector<Frame> framesOf(const std::vector<uint8_t>& apng) {
  const zip2apng::test_support::ApngCheck check = zip2apng::test_support::CheckApngStream(apng);
  if (!check.fault.empty()) fail("not an APNG as the converter writes it: " + check.fault);
  std::vector<Frame> frames;
  for (std::vector<uint8_t>& stored :
       zip2apng::test_support::FrameStreams(*zip2apng::test_support::ReadChunks(apng))) {
    std::vector<uint8_t> rows = *zip2apng::test_support::Inflate(stored);
    frames.push_back({std::move(rows), std::move(stored)});
  }
  return frames;
}

// Compresses every frame with one reused compressor, as the writer does;
// returns the compressed bytes, or 0 when a frame's output differs from `check`.
size_t compressAll(const Deflate& deflate, const std::vector<Frame>& frames,
                   std::vector<uint8_t>& out, bool check) {
  libdeflate_compressor* compressor = deflate.allocCompressor(6);
  if (!compressor) fail("no compressor");
  size_t total = 0;
  for (const Frame& frame : frames) {
    const size_t bound = deflate.zlibCompressBound(compressor, frame.rows.size());
    if (out.size() < bound) out.resize(bound);
    const size_t n = deflate.zlibCompress(compressor, frame.rows.data(), frame.rows.size(),
                                          out.data(), out.size());
    if (check &&
        (n != frame.stored.size() || std::memcmp(out.data(), frame.stored.data(), n) != 0)) {
      total = 0;
      break;
    }
    total += n;
  }
  deflate.freeCompressor(compressor);
  return total;
}

bool takeFlag(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.substr(0, name.size()) != name) return false;
  value = std::string(arg.substr(name.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string apngPath, value;
  std::vector<std::string> libraries;
  size_t frameLimit = SIZE_MAX;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (takeFlag(argv[i], "--apng=", apngPath)) continue;
    if (takeFlag(argv[i], "--libdeflate=", value)) {
      libraries.push_back(value);
      continue;
    }
    if (takeFlag(argv[i], "--frames=", value)) {
      frameLimit = std::strtoul(value.c_str(), nullptr, 10);
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  if (apngPath.empty())
    fail("usage: deflate_bench --apng=FILE [--libdeflate=PATH]... [--frames=N] [benchmark flags]");
  if (libraries.empty()) libraries.push_back("libdeflate.so.0");

  const std::vector<uint8_t> apng = zip2apng::test_support::ReadWholeFile(apngPath);
  if (apng.empty()) fail("cannot read " + apngPath);
  static std::vector<Frame> frames = framesOf(apng);
  if (frames.size() > frameLimit) frames.resize(frameLimit);
  size_t rowBytes = 0;
  for (const Frame& frame : frames) rowBytes += frame.rows.size();

  static std::vector<Deflate> copies{linkedCopy()};
  for (const std::string& path : libraries) copies.push_back(loadedCopy(path));
  for (const Deflate& copy : copies) {
    std::vector<uint8_t> out;
    if (compressAll(copy, frames, out, true) == 0)
      fail(copy.name + " does not give the APNG's bytes");
    benchmark::RegisterBenchmark(copy.name.c_str(), [&copy, rowBytes](benchmark::State& state) {
      std::vector<uint8_t> buffer;
      for (auto _ : state) benchmark::DoNotOptimize(compressAll(copy, frames, buffer, false));
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rowBytes));
    })->Unit(benchmark::kMillisecond);
  }
  std::printf("%zu frames, %zu row bytes; every copy gives the APNG's compressed bytes\n",
              frames.size(), rowBytes);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
