// Whether two decoded pictures are the same in every field a decoder fills:
// bounds, layout, subsampling, every plane's stride and bytes, the palette.
#pragma once

#include <algorithm>

#include "image/picture.h"

namespace zip2apng::test_support {

inline bool SamePlane(const zip2apng::image::Plane& a, const zip2apng::image::Plane& b) {
  return a.stride == b.stride && a.bytes.size() == b.bytes.size() &&
         std::equal(a.bytes.span().begin(), a.bytes.span().end(), b.bytes.span().begin());
}

inline bool SamePicture(const zip2apng::image::DecodedImage& a,
                        const zip2apng::image::DecodedImage& b) {
  const auto sameColour = [](const zip2apng::image::PaletteColour& p,
                             const zip2apng::image::PaletteColour& q) {
    return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a && p.straight == q.straight;
  };
  return a.bounds.min_x == b.bounds.min_x && a.bounds.min_y == b.bounds.min_y &&
         a.bounds.max_x == b.bounds.max_x && a.bounds.max_y == b.bounds.max_y &&
         a.layout == b.layout && a.subsampling == b.subsampling && SamePlane(a.pixels, b.pixels) &&
         SamePlane(a.y, b.y) && SamePlane(a.cb, b.cb) && SamePlane(a.cr, b.cr) &&
         std::equal(a.palette.begin(), a.palette.end(), b.palette.begin(), b.palette.end(),
                    sameColour);
}

}  // namespace zip2apng::test_support
