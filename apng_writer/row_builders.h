// The row builders: one frame's pixels laid out as unfiltered PNG scanlines in
// the stream's encoding kind. The per-pixel reference goes through the picture
// model's conversions for every pixel; the specialised builders (row copies,
// index packing, the Rgba8, YCbCr and Cmyk converters, on the kernels of
// apng_writer/row_kernels.h) give the same bytes faster where the layout and
// kind have one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "apng_writer/encoding_kind.h"
#include "apng_writer/frame_data.h"
#include "image/picture.h"

namespace zip2apng::apng_writer {

// Which builders a frame's rows may come from: a specialised one where the
// layout and kind have one (the per-pixel reference for the rest), or the
// per-pixel reference alone, which tests hold the specialised ones against.
enum class RowBuilders : uint8_t { SpecialisedWhereAvailable, PerPixelReference };

// Lays out every scanline, filter byte 0 first, into `rows` (geometry.totalBytes
// long). A Truecolour kind expects an opaque picture and an Indexed kind a
// Paletted one whose indices fit the depth.
void BuildScanlines(const image::DecodedImage& image, EncodingKind kind,
                    const FrameGeometry& geometry, RowBuilders builders, std::span<uint8_t> rows);

}  // namespace zip2apng::apng_writer
