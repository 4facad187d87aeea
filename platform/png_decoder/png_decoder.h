// The PNG decoder, APNG included: the picture the IDAT chunks carry, after every
// fdAT frame has been decompressed and verified.
#pragma once

#include <cstdint>
#include <span>

#include "platform/errors/error.h"
#include "platform/picture/decoded_image.h"

namespace png_decoder {

// Decodes one PNG stream that starts with its 8-byte signature.
errors::Result<picture::DecodedImage> Decode(std::span<const uint8_t> data);

}  // namespace png_decoder
