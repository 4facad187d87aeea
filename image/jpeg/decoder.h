// The JPEG decoder: baseline, extended sequential and progressive Huffman-coded
// frames with 8-bit samples, into Gray8, YCbCr (native subsampling),
// Rgba8Premul or Cmyk pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "image/outline.h"
#include "image/picture.h"

namespace zip2apng::image::jpeg {

// Decodes one JPEG stream that starts with its SOI marker.
base::Result<image::DecodedImage> Decode(std::span<const uint8_t> data);

// The picture's bounds and layout from its markers alone, every segment read
// as Decode reads it but the scans' entropy-coded data passed over: a JPEG
// picture is always opaque. Nothing for a stream whose markers Decode refuses.
std::optional<image::OpaqueOutline> ReadOpaqueOutline(std::span<const uint8_t> data);

}  // namespace zip2apng::image::jpeg
