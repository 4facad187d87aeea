#include "apng_writer/frame_data.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "apng_writer/row_builders.h"
#include "apng_writer/row_filters.h"
#include "base/checked_size.h"
#include "base/memory_budget.h"

namespace zip2apng::apng_writer {
namespace {

using image::DecodedImage;

// The level at which a trial compresses each way of writing a frame: fast,
// and ranking the ways much as the slow levels do.
constexpr unsigned trialLevel = 2;

// A frame's rows beyond this many bytes are sampled for a trial: bands of
// sampleBandRows rows, one in every sampleBandEvery.
constexpr size_t sampledFrom = size_t{64} << 10;
constexpr size_t sampleBandRows = 8;
constexpr size_t sampleBandEvery = 4;

// An extent as a count of pixels (0 for an empty one), or nothing when it does
// not fit in size_t, as happens on a 32-bit target.
std::optional<size_t> pixelCount(int64_t extent) {
  if (extent <= 0) return 0;
  if (static_cast<uint64_t>(extent) > std::numeric_limits<size_t>::max()) return std::nullopt;
  return static_cast<size_t>(extent);
}

// Replaces `buffer` by a larger one when it holds fewer than `bytes`.
base::Error ensureRoom(base::ByteBuffer& buffer, size_t bytes) {
  if (buffer.size() >= bytes) return {};
  auto [larger, err] = base::ByteBuffer::Zeroed(bytes);
  buffer = std::move(larger);
  return err;
}

}  // namespace

void CompressorDeleter::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

base::Result<FrameGeometry> GeometryOf(const DecodedImage& image, EncodingKind kind) {
  const std::optional<size_t> width = pixelCount(image.bounds.Width());
  const std::optional<size_t> height = pixelCount(image.bounds.Height());
  if (!width || !height) return {{}, base::ErrOutOfMemory};
  const std::optional<size_t> rowBits = base::CheckedMul(BitsPerPixelOf(kind), *width);
  const std::optional<size_t> paddedBits = rowBits ? base::CheckedAdd(*rowBits, 7) : std::nullopt;
  if (!paddedBits) return {{}, base::ErrOutOfMemory};
  FrameGeometry g;
  g.width = *width;
  g.height = *height;
  g.rowBytes = 1 + *paddedBits / 8;
  const std::optional<size_t> totalBytes = base::CheckedMul(g.height, g.rowBytes);
  if (!totalBytes) return {{}, base::ErrOutOfMemory};
  g.totalBytes = *totalBytes;
  return {g, {}};
}

namespace {

// The compressor of `level`, made on first use; null when it cannot be had.
libdeflate_compressor* compressorFor(FrameDataState& state, unsigned level) {
  auto& compressor = state.compressors[level];
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(static_cast<int>(level)));
  return compressor.get();
}

// `input`'s complete zlib stream at `level` into `output`, grown to the
// compressor's bound; the stream's length.
base::Result<size_t> deflateInto(FrameDataState& state, unsigned level,
                                 std::span<const uint8_t> input, base::ByteBuffer& output) {
  libdeflate_compressor* compressor = compressorFor(state, level);
  if (compressor == nullptr) return {0, base::ErrOutOfMemory};
  const size_t bound = libdeflate_zlib_compress_bound(compressor, input.size());
  if (bound < input.size()) return {0, base::ErrOutOfMemory};  // the bound wrapped around
  if (output.size() < bound) {
    output = {};
    auto [room, roomErr] = base::ByteBuffer::Unbacked(bound);
    if (roomErr) return {0, roomErr};
    output = std::move(room);
  }
  // A frame without rows still gets its complete stream; libdeflate wants a
  // valid pointer even for no input.
  static constexpr uint8_t noInput = 0;
  const void* in = input.empty() ? &noInput : input.data();
  // The output room is the compressor's bound, of which a frame's stream
  // mostly writes a small part: only as much as the budget has is committed
  // and offered, and a stream that does not fit in it is out of memory.
  const size_t offered = std::min(bound, base::AvailableMemory());
  if (auto err = base::CommitMemory(offered)) return {0, err};
  const size_t compressedBytes =
      libdeflate_zlib_compress(compressor, in, input.size(), output.data(), offered);
  base::ReleaseMemory(offered);  // what was written is resident now
  if (compressedBytes == 0) return {0, base::ErrOutOfMemory};
  return {compressedBytes, {}};
}

// Room for the rows filtered under `filter`, which None needs none of.
base::Error prepareFiltering(FrameDataState& state, const FrameGeometry& geometry,
                             RowFilter filter) {
  if (filter == RowFilter::None) return {};
  if (auto err = ensureRoom(state.filtered, geometry.totalBytes)) return err;
  return ensureRoom(state.filterScratch, FilterScratchBytes(geometry.rowBytes));
}

// The scanlines under `filter`: the raw rows themselves for None, else their
// filtered copy.
std::span<const uint8_t> filteredRows(FrameDataState& state, const FrameGeometry& geometry,
                                      size_t distance, RowFilter filter) {
  const std::span<const uint8_t> raw = state.rows.span().first(geometry.totalBytes);
  if (filter == RowFilter::None) return raw;
  const std::span<uint8_t> filtered = state.filtered.span().first(geometry.totalBytes);
  FilterScanlines(raw, geometry, distance, filter, state.filterScratch.span(), filtered);
  return filtered;
}

// The filter choices `optimisation` tries: the one it asks for, then with
// trials the others in the order in which they most often win.
struct FilterChoices {
  std::array<RowFilter, 6> filters{};
  size_t count = 0;
};
FilterChoices filtersToTry(const Optimisation& optimisation) {
  FilterChoices choices;
  choices.filters[choices.count++] = optimisation.filter;
  if (!optimisation.trials) return choices;
  using enum RowFilter;
  for (const RowFilter filter : {None, MinimumSum, Paeth, Up, Sub}) {
    if (filter != optimisation.filter) choices.filters[choices.count++] = filter;
  }
  return choices;
}

// The bytes that built rows take under `filter` at the trial level: all of a
// small frame's rows, a sample of a large one's, so that only the comparison
// of two results means anything.
base::Result<size_t> trialBytes(const BuiltRows& way, EncodingKind kind, RowFilter filter) {
  FrameDataState& state = *way.state;
  if (auto err = prepareFiltering(state, way.geometry, filter)) return {0, err};
  std::span<const uint8_t> rows = filteredRows(state, way.geometry, FilterDistanceOf(kind), filter);
  if (rows.size() > sampledFrom) {
    const size_t bandBytes = sampleBandRows * way.geometry.rowBytes;
    const size_t stride = sampleBandEvery * bandBytes;
    const size_t sampleBytes = (rows.size() + stride - 1) / stride * bandBytes;
    if (auto err = ensureRoom(state.sample, sampleBytes)) return {0, err};
    size_t taken = 0;
    for (size_t at = 0; at < rows.size(); at += stride) {
      const size_t count = std::min(bandBytes, rows.size() - at);
      std::memcpy(state.sample.data() + taken, rows.data() + at, count);
      taken += count;
    }
    rows = state.sample.span().first(taken);
  }
  return deflateInto(state, trialLevel, rows, state.trial);
}

}  // namespace

base::Result<FrameGeometry> BuildRows(const DecodedImage& image, EncodingKind kind,
                                      FrameDataState& state) {
  const auto [geometry, sizeErr] = GeometryOf(image, kind);
  if (sizeErr) return {{}, sizeErr};
  if (auto err = ensureRoom(state.rows, geometry.totalBytes)) return {{}, err};
  BuildScanlines(image, kind, geometry, RowBuilders::SpecialisedWhereAvailable,
                 state.rows.span().first(geometry.totalBytes));
  return {geometry, {}};
}

base::Result<SmallestStream> CompressSmallest(std::span<const BuiltRows> ways, EncodingKind kind,
                                              const Optimisation& optimisation) {
  const FilterChoices choices = filtersToTry(optimisation);
  const std::span<const RowFilter> filters{choices.filters.data(), choices.count};
  size_t bestWay = 0;
  RowFilter bestFilter = filters.front();
  if (ways.size() * filters.size() > 1) {
    size_t bestBytes = SIZE_MAX;
    for (size_t w = 0; w < ways.size(); ++w) {
      for (const RowFilter filter : filters) {
        const auto [bytes, err] = trialBytes(ways[w], kind, filter);
        if (err) return {{}, err};
        if (bytes < bestBytes) {
          bestWay = w;
          bestFilter = filter;
          bestBytes = bytes;
        }
      }
    }
  }
  const BuiltRows& best = ways[bestWay];
  FrameDataState& state = *best.state;
  if (auto err = prepareFiltering(state, best.geometry, bestFilter)) return {{}, err};
  const auto [bytes, err] = deflateInto(
      state, std::min(optimisation.deflateLevel, deflateLevels - 1),
      filteredRows(state, best.geometry, FilterDistanceOf(kind), bestFilter), state.compressed);
  if (err) return {{}, err};
  return {{state.compressed.span().first(bytes), bestWay}, {}};
}

base::Result<std::span<const uint8_t>> CompressFrame(const DecodedImage& image, EncodingKind kind,
                                                     const Optimisation& optimisation,
                                                     FrameDataState& state) {
  const auto [geometry, err] = BuildRows(image, kind, state);
  if (err) return {{}, err};
  const BuiltRows way{&state, geometry};
  const auto [smallest, compressErr] = CompressSmallest({&way, 1}, kind, optimisation);
  if (compressErr) return {{}, compressErr};
  return {smallest.stream, {}};
}

}  // namespace zip2apng::apng_writer
