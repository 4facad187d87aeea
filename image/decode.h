// Recognises a picture by its leading bytes (the PNG signature, then JPEG's SOI)
// and decodes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "image/outline.h"
#include "image/picture.h"

namespace zip2apng::image {

struct Decoded {
  image::DecodedImage image;
  std::string_view format;  // "apng" or "jpeg"
  base::Error err;
};

// "image: unknown format" when neither signature matches.
extern const base::Error ErrUnknownFormat;

Decoded Decode(std::span<const uint8_t> data);

// The outline of an opaque picture from its headers alone (the format's
// ReadOpaqueOutline); nothing when they do not show it to be opaque, or the
// format is unknown.
std::optional<OpaqueOutline> ReadOpaqueOutline(std::span<const uint8_t> data);

}  // namespace zip2apng::image
