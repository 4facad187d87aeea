// The PNG decoder, APNG included: the picture the IDAT chunks carry, after every
// fdAT frame has been decompressed and verified.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "image/outline.h"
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

// The picture's bounds, layout and palette from the chunks before its image
// data, read and checked as Decode reads them, when they show it to be
// opaque: greyscale or truecolour without tRNS, or indexed with every palette
// entry opaque and as many entries as the depth can index (with fewer, the
// pixels may use indices past the palette, which Decode gives entries of
// their own). Nothing otherwise, or for chunks that Decode refuses.
std::optional<image::OpaqueOutline> ReadOpaqueOutline(std::span<const uint8_t> data);

}  // namespace zip2apng::image::png
