// Recognises a picture by its leading bytes (the PNG signature, then JPEG's SOI)
// and decodes it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/picture/decoded_image.h"

namespace image_decoder {

struct Decoded {
  picture::DecodedImage image;
  std::string_view format;  // "apng" or "jpeg"
  errors::Error err;
};

// "image: unknown format" when neither signature matches.
extern const errors::Error ErrUnknownFormat;

Decoded Decode(std::span<const uint8_t> data);

}  // namespace image_decoder
