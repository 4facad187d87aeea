// Our PNG decoder against libpng on the same streams, side by side in one run:
// RGB 8-bit, RGBA 16-bit and indexed 8-bit 600x600 pictures, each stored
// without and with Adam7 interlace. The pictures come from the first frame of
// the benchmark archive (make_inputs.py), encoded here by libpng with its
// default filter choice. libpng decodes into the same layout we return
// (RGB gains an opaque alpha byte); "libpng_native" keeps RGB at 3 bytes.
// "archive/NAME" decodes every frame of a PNG archive run_bench.sh makes
// (build-bench-run/bench-archives/png-*.zip, those that exist), as the
// converter meets them. "rgb8_rows/..." times the RGB 8 rows of a 600x600
// frame for each filter type: "separate" unfilters each into a row of its own
// and expands it into the picture (the interlaced route), "fused/VERSION" each
// version of the unfilter straight into the picture's Rgba8 rows.
// "rgba8_rows/FILTER" times the RGBA 8 rows of a 600x600 frame unfiltered in
// place in the picture by Unfilter, as the converter does them, and
// "rgba8_rows/FILTER/VERSION" each version of the kernel it runs for them.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "bench/png/archive_entries.h"
#include "image/png/decoder.h"
#include "image/png/scanlines.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using bench::png::Bytes;

// encode takes this as both width and height and divides the pixel bytes by it to find the row
// size, so the raw inputs must hold exactly 600 rows.
constexpr uint32_t side = 600;

using bench::png::ReadFile;

// libpng hands over the stream in pieces, so each call appends to the vector that encode passed to
// png_set_write_fn.
void appendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A vector has nothing to flush, but a null here would make libpng fall back on its own flush,
// which takes the io pointer for a FILE.
void noFlush(png_structp) {}

// Takes packed rows with no padding and returns a whole PNG stream in memory. The palette is read
// only for the indexed colour type, so the other callers pass an empty one.
Bytes encode(const Bytes& pixels, int colourType, int bitDepth, bool interlaced,
             const Bytes& palette) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here. A benchmark without its input is of no use, so
  // the process ends rather than returning a partial stream.
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "libpng could not encode a benchmark input\n");
    std::exit(1);
  }
  png_set_write_fn(png, &out, appendToVector, noFlush);
  png_set_IHDR(png, info, side, side, bitDepth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    // A png_color is three bytes, so 256 of them take the 768 bytes copied from the palette, which
    // must be at least that long.
    std::vector<png_color> colours(256);
    std::memcpy(colours.data(), palette.data(), 768);
    png_set_PLTE(png, info, colours.data(), 256);
  }
  // The row size follows from the buffer: 1,080,000 bytes of RGB 8 give 1800 a row, 2,880,000 of
  // RGBA 16 give 4800, and 360,000 indices give 600.
  const size_t rowBytes = pixels.size() / side;
  std::vector<png_bytep> rows(side);
  // png_set_rows wants pointers to mutable bytes, though writing only reads them. libpng keeps the
  // pointers without copying the rows, so both `rows` and `pixels` must live until png_write_png
  // returns.
  for (uint32_t y = 0; y < side; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + y * rowBytes);
  png_set_rows(png, info, rows.data());
  // Writes the header, the rows and the end of the stream in one call, going through the Adam7
  // passes itself when interlace is set. With no transform asked for, 16-bit samples are taken as
  // big-endian, as PNG stores them.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A read cursor over a stream it does not own; `position` never passes the end of `data`.
struct Source {
  const Bytes* data;
  size_t position;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // Comparing with what is left, rather than adding to `position`, cannot overflow. png_error does
  // not return: it jumps to the setjmp in decodeWithLibpng, so the copy below runs only when the
  // bytes are there.
  if (source->data->size() - source->position < length) png_error(png, "read past end");
  std::memcpy(out, source->data->data() + source->position, length);
  source->position += length;
}

// One libpng decode into a picture allocated per call, as ours allocates.
bool decodeWithLibpng(const Bytes& data, bool addAlpha) {
  Source source{&data, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytep pixels = nullptr;
  png_bytepp rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(pixels);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, readFromMemory);
  png_read_info(png, info);
  // Only RGB gains the filler byte; RGBA already has four channels, and indexed pictures stay one
  // index a pixel.
  if (addAlpha && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB)
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  // Must come before png_read_update_info, which settles the transforms. It lets png_read_image
  // merge the Adam7 passes into full rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Asked after the update, so it counts the added alpha: a 600-pixel RGB 8 row is 2400 bytes with
  // the filler and 1800 without.
  const size_t rowBytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels = static_cast<png_bytep>(std::calloc(rowBytes * height, 1));
  rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + y * rowBytes;
  png_read_image(png, rows);
  // Reads on through the end chunk, so the time covers the whole stream and not just the pixel
  // data.
  png_read_end(png, nullptr);
  benchmark::DoNotOptimize(pixels[0]);
  std::free(pixels);
  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// `name` becomes the last part of the benchmark names, and main also tests its prefix to pick the
// RGB 8 inputs.
struct Input {
  std::string name;
  Bytes png;
};

// Runs the Python script to write raw pixels into a temporary directory, reads them back and
// encodes them six ways. It ends the process if the script fails.
std::vector<Input> makeInputs() {
  // A variable that is set but empty counts as unset, and the path beside the source tree is used.
  const char* benchDir = std::getenv("ZIP2APNG_BENCH");
  const std::filesystem::path archive =
      std::filesystem::path(benchDir && *benchDir ? benchDir
                                                  : ZIP2APNG_SOURCE_DIR "/../shared/bench") /
      "sample-600x600-60f.zip";
  // The process id keeps runs going on at the same time out of each other's files.
  const std::filesystem::path temp =
      std::filesystem::temp_directory_path() / ("png_decoder_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(temp);
  const std::string script = ZIP2APNG_SOURCE_DIR "/bench/png/make_inputs.py";
  const std::string command = ZIP2APNG_PYTHON " " + script + " '" + archive.string() + "' '" +
                              temp.string() + "' > /dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "make_inputs.py failed (archive %s)\n", archive.c_str());
    std::exit(1);
  }
  // The files must be in memory before the directory is removed below.
  const Bytes rgb = ReadFile(temp / "rgb8.raw"), rgba16 = ReadFile(temp / "rgba16.raw"),
              indexed = ReadFile(temp / "indexed.raw"), palette = ReadFile(temp / "palette.raw");
  std::filesystem::remove_all(temp);
  std::vector<Input> inputs;
  for (bool interlaced : {false, true}) {
    const std::string suffix = interlaced ? "_adam7" : "";
    inputs.push_back({"rgb8" + suffix, encode(rgb, PNG_COLOR_TYPE_RGB, 8, interlaced, {})});
    inputs.push_back({"rgba16" + suffix, encode(rgba16, PNG_COLOR_TYPE_RGBA, 16, interlaced, {})});
    inputs.push_back(
        {"indexed8" + suffix, encode(indexed, PNG_COLOR_TYPE_PALETTE, 8, interlaced, palette)});
  }
  return inputs;
}

void registerArchiveBenchmarks() {
  // Static because the benchmarks registered here hold references to these frames and run only
  // after this function has returned.
  static std::vector<std::vector<Bytes>> archives;
  // Room for one archive of each kind below, so emplace_back never reallocates and the `frames`
  // references already captured stay valid. Another kind needs a larger number here.
  archives.reserve(3);
  for (const char* kind : {"png-rgb8", "png-rgba8", "png-paletted"}) {
    const std::filesystem::path path = std::filesystem::path(ZIP2APNG_SOURCE_DIR) /
                                       "build-bench-run/bench-archives" /
                                       (kind + std::string(".zip"));
    if (!std::filesystem::exists(path)) continue;
    const std::vector<Bytes>& frames =
        archives.emplace_back(bench::png::StoredEntries(ReadFile(path)));
    // The PNG bytes of the whole archive, since one iteration decodes its frames from first to
    // last; the reported time is for an archive, not a frame.
    size_t totalBytes = 0;
    for (const Bytes& frame : frames) totalBytes += frame.size();
    benchmark::RegisterBenchmark(
        ("archive/" + std::string(kind)).c_str(),
        [&frames, totalBytes](benchmark::State& state) {
          for (auto _ : state) {
            for (const Bytes& frame : frames) {
              auto result = image::png::Decode(frame);
              if (result.err) state.SkipWithError(std::string(result.err.Text()).c_str());
              benchmark::DoNotOptimize(result.value.pixels.bytes.data());
            }
          }
          state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * totalBytes));
        })
        ->Unit(benchmark::kMillisecond);
  }
}

// 600 stored rows of 600 random pixels of `storedBpp` bytes, all with filter
// type `filter`, into a picture of Rgba8 rows, the way `unfilterRows` takes them.
template <typename UnfilterRows>
void timeRows(benchmark::State& state, size_t storedBpp, UnfilterRows unfilterRows) {
  constexpr size_t pixels = 600, rows = 600;
  Bytes stored(storedBpp * pixels * rows);
  // A fixed seed gives the same bytes in each run, so versions compare on equal data. The top byte
  // is taken because the low bits of such a generator repeat quickly; the first byte is 1103527590
  // >> 24 = 65.
  uint32_t seed = 1;
  for (uint8_t& b : stored) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  // Allocated once outside the timed loop, so allocation does not count, unlike in the
  // whole-picture decodes.
  Bytes picture(4 * pixels * rows);
  for (auto _ : state) {
    unfilterRows(stored.data(), picture.data(), pixels, rows);
    benchmark::DoNotOptimize(picture.data());
  }
  // Counts stored bytes, not picture bytes: 1,080,000 an iteration at 3 bytes a pixel, 1,440,000
  // at 4.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stored.size()));
}

// A benchmark of `run` unfiltering every row of `storedBpp` bytes a pixel into
// the picture, the picture's row above serving as the row's above.
template <typename Kernel>
auto kernelOverRows(size_t storedBpp, uint8_t filter, Kernel run) {
  // Captures by value, because the returned closure runs long after this call has ended.
  return [storedBpp, filter, run](benchmark::State& state) {
    timeRows(state, storedBpp,
             [storedBpp, filter, run](const uint8_t* stored, uint8_t* picture, size_t pixels,
                                      size_t rows) {
               // PNG filters treat the row above the first as zeros. It has the picture's 4 bytes
               // a pixel whatever `storedBpp` is, and keeps the size of the first call, which
               // holds because timeRows passes 600 pixels each time.
               static Bytes zero(4 * pixels);
               // Rows go top to bottom because each reads the finished one above. With 3 stored
               // bytes a pixel, row 1 reads stored bytes from 1800 and picture bytes from 0, and
               // writes from 2400.
               for (size_t r = 0; r < rows; ++r)
                 run(filter, stored + storedBpp * pixels * r,
                     r > 0 ? picture + 4 * pixels * (r - 1) : zero.data(), picture + 4 * pixels * r,
                     pixels);
             });
  };
}

void registerRgb8RowBenchmarks() {
  namespace scanlines = image::png::scanlines;
  // The five filter types of PNG: None, Sub, Up, Average and Paeth.
  for (uint8_t filter = 0; filter <= 4; ++filter) {
    const std::string filterName = std::to_string(filter);
    benchmark::RegisterBenchmark(
        ("rgb8_rows/separate/" + filterName).c_str(),
        [filter](benchmark::State& state) {
          timeRows(state, 3,
                   [filter](const uint8_t* stored, uint8_t* picture, size_t pixels, size_t rows) {
                     // Shared by the five filters' runs. Old contents do no harm: row 0 reads
                     // `zero`, and later rows read a buffer written in the same pass.
                     static Bytes zero(3 * pixels), rowA(3 * pixels), rowB(3 * pixels);
                     const uint8_t* previous = zero.data();
                     for (size_t r = 0; r < rows; ++r) {
                       // The two buffers take turns so a row never overwrites the one it reads:
                       // row 0 fills rowA from `zero`, row 1 fills rowB from rowA, row 2 fills
                       // rowA from rowB.
                       uint8_t* unfiltered = r % 2 ? rowB.data() : rowA.data();
                       scanlines::Unfilter(filter, stored + 3 * pixels * r, previous, unfiltered,
                                           3 * pixels, 3);
                       scanlines::ConvertRow(scanlines::RowKind::Rgb8, unfiltered,
                                             picture + 4 * pixels * r, pixels, 8, {});
                       // The next row needs the 3-byte row, not the expanded one in the picture.
                       previous = unfiltered;
                     }
                   });
        })
        ->Unit(benchmark::kMicrosecond);
    for (const auto& version : base::RunnableKernels(scanlines::UnfilterRgb8Versions())) {
      benchmark::RegisterBenchmark(("rgb8_rows/fused/" + filterName + "/" + version.name).c_str(),
                                   kernelOverRows(3, filter, version.run))
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

void registerRgba8RowBenchmarks() {
  namespace scanlines = image::png::scanlines;
  for (uint8_t filter = 0; filter <= 4; ++filter) {
    const std::string filterName = std::to_string(filter);
    benchmark::RegisterBenchmark(
        ("rgba8_rows/" + filterName).c_str(),
        kernelOverRows(4, filter,
                       [](uint8_t filterType, const uint8_t* filtered, const uint8_t* above,
                          uint8_t* out, size_t pixels) {
                         // Unfilter counts a row in bytes where the kernels count pixels, so 600
                         // pixels become 2400 bytes, with the left neighbour 4 bytes back.
                         scanlines::Unfilter(filterType, filtered, above, out, 4 * pixels, 4);
                       }))
        ->Unit(benchmark::kMicrosecond);
    for (const auto& version : base::RunnableKernels(scanlines::UnfilterRgba8Versions()))
      benchmark::RegisterBenchmark(("rgba8_rows/" + filterName + "/" + version.name).c_str(),
                                   kernelOverRows(4, filter, version.run))
          ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Static so that the elements outlive the closures below, which refer to them when the
  // benchmarks run. It is made before the command line is parsed, so the script runs whatever
  // benchmarks are chosen.
  static const std::vector<Input> inputs = makeInputs();
  for (const Input& input : inputs) {
    benchmark::RegisterBenchmark(("ours/" + input.name).c_str(), [&input](benchmark::State& state) {
      for (auto _ : state) {
        auto result = image::png::Decode(input.png);
        if (result.err) state.SkipWithError(std::string(result.err.Text()).c_str());
        benchmark::DoNotOptimize(result.value.pixels.bytes.data());
      }
      // The rate is in compressed bytes for our decoder and for libpng alike, so the figures for
      // one input compare directly.
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.png.size()));
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("libpng/" + input.name).c_str(), [&input](
                                                                       benchmark::State& state) {
      for (auto _ : state)
        if (!decodeWithLibpng(input.png, true)) state.SkipWithError("libpng failed");
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.png.size()));
    })->Unit(benchmark::kMicrosecond);
    // True when the name starts with "rgb8", so it takes "rgb8" and "rgb8_adam7" but not "rgba16".
    // The other inputs would decode just as under "libpng/", since the filler applies to RGB
    // alone.
    if (input.name.rfind("rgb8", 0) == 0)
      benchmark::RegisterBenchmark(("libpng_native/" + input.name).c_str(),
                                   [&input](benchmark::State& state) {
                                     for (auto _ : state)
                                       if (!decodeWithLibpng(input.png, false))
                                         state.SkipWithError("libpng failed");
                                   })
          ->Unit(benchmark::kMicrosecond);
  }
  registerArchiveBenchmarks();
  registerRgb8RowBenchmarks();
  registerRgba8RowBenchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
