#include "apng_writer/frame_data.h"

#include <libdeflate.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "apng_writer/row_builders.h"
#include "base/checked_size.h"
#include "base/memory_budget.h"

namespace zip2apng::apng_writer {
namespace {

using image::DecodedImage;

constexpr int compressionLevel = 6;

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

base::Result<std::span<const uint8_t>> CompressFrame(const DecodedImage& image, EncodingKind kind,
                                                     FrameDataState& state) {
  if (!state.compressor) {
    state.compressor.reset(libdeflate_alloc_compressor(compressionLevel));
    if (!state.compressor) return {{}, base::ErrOutOfMemory};
  }
  const auto [geometry, sizeErr] = GeometryOf(image, kind);
  if (sizeErr) return {{}, sizeErr};
  if (auto err = ensureRoom(state.rows, geometry.totalBytes)) return {{}, err};
  BuildScanlines(image, kind, geometry, RowBuilders::SpecialisedWhereAvailable,
                 state.rows.span().first(geometry.totalBytes));

  const size_t bound = libdeflate_zlib_compress_bound(state.compressor.get(), geometry.totalBytes);
  if (bound < geometry.totalBytes) return {{}, base::ErrOutOfMemory};  // the bound wrapped around
  if (state.compressed.size() < bound) {
    state.compressed = {};
    auto [room, roomErr] = base::ByteBuffer::Unbacked(bound);
    if (roomErr) return {{}, roomErr};
    state.compressed = std::move(room);
  }
  // A frame without rows still gets its complete stream; libdeflate wants a
  // valid pointer even for no input.
  static constexpr uint8_t noInput = 0;
  const void* input = geometry.totalBytes != 0 ? state.rows.data() : &noInput;
  // The output room is the compressor's bound, of which a frame's stream
  // mostly writes a small part: only as much as the budget has is committed
  // and offered, and a stream that does not fit in it is out of memory.
  const size_t offered = std::min(bound, base::AvailableMemory());
  if (auto err = base::CommitMemory(offered)) return {{}, err};
  const size_t compressedBytes = libdeflate_zlib_compress(
      state.compressor.get(), input, geometry.totalBytes, state.compressed.data(), offered);
  base::ReleaseMemory(offered);  // what was written is resident now
  if (compressedBytes == 0) return {{}, base::ErrOutOfMemory};
  return {state.compressed.span().first(compressedBytes), {}};
}

}  // namespace zip2apng::apng_writer
