// One frame's image data: the picture laid out as unfiltered PNG scanlines in
// the stream's encoding kind, compressed as one zlib stream of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/byte_buffer.h"
#include "base/keyed_table.h"
#include "image/picture.h"
#include "base/byte_sink.h"

struct libdeflate_compressor;

namespace zip2apng::apng_writer {

// The PNG colour type and bit depth of the whole stream.
enum class EncodingKind : uint8_t {
  Greyscale8,
  Greyscale16,
  Truecolour8,
  Truecolour16,
  TruecolourAlpha8,
  TruecolourAlpha16,
  Indexed1,
  Indexed2,
  Indexed4,
  Indexed8,
};

struct KindFormat {
  uint8_t bitDepth;
  uint8_t colourType;
  uint8_t bitsPerPixel;
};

constexpr KindFormat FormatOf(EncodingKind kind) {
  struct Row {
    EncodingKind key;
    KindFormat format;
  };
  constexpr Row table[] = {
      {EncodingKind::Greyscale8, {8, 0, 8}},         {EncodingKind::Greyscale16, {16, 0, 16}},
      {EncodingKind::Truecolour8, {8, 2, 24}},       {EncodingKind::Truecolour16, {16, 2, 48}},
      {EncodingKind::TruecolourAlpha8, {8, 6, 32}},  {EncodingKind::TruecolourAlpha16, {16, 6, 64}},
      {EncodingKind::Indexed1, {1, 3, 1}},           {EncodingKind::Indexed2, {2, 3, 2}},
      {EncodingKind::Indexed4, {4, 3, 4}},           {EncodingKind::Indexed8, {8, 3, 8}},
  };
  static_assert(base::KeyedInOrder(table, EncodingKind::Indexed8));
  return table[static_cast<size_t>(kind)].format;
}

constexpr bool IsIndexed(EncodingKind kind) { return FormatOf(kind).colourType == 3; }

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

// Fastest takes a row copy or a specialised converter where one exists for the
// layout and kind; PerPixel goes through the picture model's conversions for
// every pixel. Both give the same bytes.
enum class RowRoute : uint8_t { Fastest, PerPixel };

// Lays out every scanline, filter byte 0 first, into `rows` (geometry.totalBytes
// long). A Truecolour kind expects an opaque picture and an Indexed kind a
// Paletted one whose indices fit the depth.
void BuildScanlines(const image::DecodedImage& image, EncodingKind kind,
                    const FrameGeometry& geometry, RowRoute route, std::span<uint8_t> rows);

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

// Writes the frame's complete zlib stream (level 6) into `sink`, in pieces of at
// most 32768 bytes, and returns the sink's first failure unchanged.
base::Error WriteFrameData(base::ByteSink& sink, const image::DecodedImage& image,
                             EncodingKind kind, FrameDataState& state);

}  // namespace zip2apng::apng_writer
