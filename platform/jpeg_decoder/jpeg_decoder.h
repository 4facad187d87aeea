// The JPEG decoder: baseline, extended sequential and progressive Huffman-coded
// frames with 8-bit samples, into Gray8, YCbCr (native subsampling),
// Rgba8Premul or Cmyk pictures.
#pragma once

#include <cstdint>
#include <span>

#include "platform/errors/error.h"
#include "platform/picture/decoded_image.h"

namespace jpeg_decoder {

// Decodes one JPEG stream that starts with its SOI marker.
errors::Result<picture::DecodedImage> Decode(std::span<const uint8_t> data);

}  // namespace jpeg_decoder
