#include "apng_writer/frame_data.h"

#include <libdeflate.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "apng_writer/row_builders.h"
#include "apng_writer/row_filters.h"
#include "base/checked_size.h"
#include "base/memory_budget.h"

namespace zip2apng::apng_writer {
namespace {

using image::DecodedImage;

// The level at which a trial compresses each filter choice: fast, and ranking
// the choices much as the slow levels do.
constexpr unsigned trialLevel = 2;

// The strategies a trial compares, beside the one asked for.
constexpr RowFilter trialFilters[] = {RowFilter::MinimumSum, RowFilter::None, RowFilter::Paeth,
                                      RowFilter::Up, RowFilter::Sub};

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

// The strategy whose rows compress smallest at the trial level: `asked` and
// every one of trialFilters, the first of them on a tie.
base::Result<RowFilter> bestFilterByTrial(FrameDataState& state, const FrameGeometry& geometry,
                                          size_t distance, RowFilter asked) {
  RowFilter best = asked;
  size_t bestBytes = SIZE_MAX;
  auto tryFilter = [&](RowFilter filter) -> base::Error {
    const auto [bytes, err] = deflateInto(
        state, trialLevel, filteredRows(state, geometry, distance, filter), state.trial);
    if (err) return err;
    if (bytes < bestBytes) {
      best = filter;
      bestBytes = bytes;
    }
    return {};
  };
  if (auto err = tryFilter(asked)) return {asked, err};
  for (const RowFilter filter : trialFilters) {
    if (filter == asked) continue;
    if (auto err = tryFilter(filter)) return {asked, err};
  }
  return {best, {}};
}

}  // namespace

base::Result<std::span<const uint8_t>> CompressFrame(const DecodedImage& image, EncodingKind kind,
                                                     const Optimisation& optimisation,
                                                     FrameDataState& state) {
  const unsigned level = std::min(optimisation.deflateLevel, deflateLevels - 1);
  const auto [geometry, sizeErr] = GeometryOf(image, kind);
  if (sizeErr) return {{}, sizeErr};
  if (auto err = ensureRoom(state.rows, geometry.totalBytes)) return {{}, err};
  BuildScanlines(image, kind, geometry, RowBuilders::SpecialisedWhereAvailable,
                 state.rows.span().first(geometry.totalBytes));

  RowFilter filter = optimisation.filter;
  const size_t distance = FilterDistanceOf(kind);
  if (filter != RowFilter::None || optimisation.trials) {
    if (auto err = ensureRoom(state.filtered, geometry.totalBytes)) return {{}, err};
    if (auto err = ensureRoom(state.filterScratch, FilterScratchBytes(geometry.rowBytes))) {
      return {{}, err};
    }
  }
  if (optimisation.trials) {
    const auto [best, err] = bestFilterByTrial(state, geometry, distance, filter);
    if (err) return {{}, err};
    filter = best;
  }
  const auto [bytes, err] =
      deflateInto(state, level, filteredRows(state, geometry, distance, filter), state.compressed);
  if (err) return {{}, err};
  return {state.compressed.span().first(bytes), {}};
}

}  // namespace zip2apng::apng_writer
