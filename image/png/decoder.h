// The PNG decoder, APNG included: the picture the IDAT chunks carry, after every
// fdAT frame has been decompressed and verified.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "image/picture.h"

namespace zip2apng::image::png {

// How the pictures' compressed data are inflated. Both give the same pictures
// and the same errors; streaming alone is there for checking that.
enum class Inflation : uint8_t {
  OneCallWhereSafe,  // each picture's data at once where they allow, else streaming
  StreamingOnly,
};

// Decodes one PNG stream that starts with its 8-byte signature.
base::Result<image::DecodedImage> Decode(std::span<const uint8_t> data, Inflation inflation);
inline base::Result<image::DecodedImage> Decode(std::span<const uint8_t> data) {
  return Decode(data, Inflation::OneCallWhereSafe);
}

}  // namespace zip2apng::image::png
