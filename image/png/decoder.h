// The PNG decoder, APNG included: the picture the IDAT chunks carry, after every
// fdAT frame has been decompressed and verified.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "image/picture.h"

namespace zip2apng::image::png {

// Decodes one PNG stream that starts with its 8-byte signature.
base::Result<image::DecodedImage> Decode(std::span<const uint8_t> data);

}  // namespace zip2apng::image::png
