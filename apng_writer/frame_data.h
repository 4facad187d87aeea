// One frame's image data: the picture laid out as PNG scanlines in the
// stream's encoding kind (apng_writer/row_builders.h), filtered as the
// optimisation asks (apng_writer/row_filters.h) and compressed as one zlib
// stream of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "apng_writer/encoding_kind.h"
#include "apng_writer/levels.h"
#include "base/byte_buffer.h"
#include "base/error.h"
#include "image/picture.h"

struct libdeflate_compressor;

namespace zip2apng::apng_writer {

// The scanlines of one frame: `height` rows of `rowBytes` bytes, the filter
// byte included. Empty bounds give no rows or rows of the filter byte alone.
struct FrameGeometry {
  size_t width = 0;
  size_t height = 0;
  size_t rowBytes = 0;
  size_t totalBytes = 0;
};

// base::ErrOutOfMemory when the frame's scanlines do not fit in memory's range.
base::Result<FrameGeometry> GeometryOf(const image::DecodedImage& image, EncodingKind kind);

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const;
};

// libdeflate's levels, 0 to 12.
inline constexpr unsigned deflateLevels = 13;

// What serves every frame of one animation: a compressor for each level in
// use (made for the first frame that needs it), the frame's scanlines, their
// filtered copy and the filters' scratch, and its compressed stream with room
// for a trial's, all grown only when a frame needs more room.
struct FrameDataState {
  std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, deflateLevels> compressors;
  base::ByteBuffer rows;
  base::ByteBuffer filtered;
  base::ByteBuffer filterScratch;
  base::ByteBuffer compressed;
  base::ByteBuffer trial;
  base::ByteBuffer sample;
};

// Lays out `image`'s unfiltered scanlines in `state`, one way of writing a
// frame for CompressSmallest.
base::Result<FrameGeometry> BuildRows(const image::DecodedImage& image, EncodingKind kind,
                                      FrameDataState& state);

// Rows that BuildRows laid out: one way of writing a frame.
struct BuiltRows {
  FrameDataState* state = nullptr;
  FrameGeometry geometry;
};

// The complete zlib stream of whichever of `ways` (one at least) compresses
// smallest under `optimisation`, and which way that is. Where there is more
// than one way or filter choice (Optimisation::trials), each way under each
// filter choice is compressed at a fast level, on a sample of the rows of a
// large frame, the first kept on a tie, and only the smallest at the level.
// The stream lies in its way's state and lasts until that state's next frame.
struct SmallestStream {
  std::span<const uint8_t> stream;
  size_t way = 0;
};
base::Result<SmallestStream> CompressSmallest(std::span<const BuiltRows> ways, EncodingKind kind,
                                              const Optimisation& optimisation);

// The frame's complete zlib stream of its scanlines under `optimisation`,
// made in one call. The span points into `state` and lasts until the next
// frame. Fails with base::ErrOutOfMemory only.
base::Result<std::span<const uint8_t>> CompressFrame(const image::DecodedImage& image,
                                                     EncodingKind kind,
                                                     const Optimisation& optimisation,
                                                     FrameDataState& state);

}  // namespace zip2apng::apng_writer
