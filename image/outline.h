// What a picture's headers alone tell of it, for a caller that needs to know
// a picture's kind before, or without, decoding its pixels.
#pragma once

#include <vector>

#include "image/picture.h"

namespace zip2apng::image {

// A picture that its headers show to be opaque: the bounds, layout and palette
// that decoding it gives, when decoding succeeds.
struct OpaqueOutline {
  Bounds bounds;
  PixelLayout layout = PixelLayout::Gray8;
  std::vector<PaletteColour> palette;  // Paletted only
};

}  // namespace zip2apng::image
