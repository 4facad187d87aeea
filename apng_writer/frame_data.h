// One frame's image data: the picture laid out as unfiltered PNG scanlines in
// the stream's encoding kind (apng_writer/row_builders.h), compressed as one
// zlib stream of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "apng_writer/encoding_kind.h"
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

// What serves every frame of one animation: the compressor (made for the first
// frame), the frame's scanlines and its compressed stream, both grown only when
// a frame needs more room.
struct FrameDataState {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  base::ByteBuffer rows;
  base::ByteBuffer compressed;
};

// The frame's complete zlib stream (level 6) of its scanlines, made in one
// call. The span points into `state` and lasts until the next frame. Fails
// with base::ErrOutOfMemory only.
base::Result<std::span<const uint8_t>> CompressFrame(const image::DecodedImage& image,
                                                     EncodingKind kind, FrameDataState& state);

}  // namespace zip2apng::apng_writer
