// The decoders' outlines from headers alone against their full decodes.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "base/error.h"
#include "image/colour.h"
#include "image/outline.h"
#include "image/picture.h"

namespace zip2apng::test_support {

// Where the picture decodes: an outline has its bounds, layout and palette
// and the picture is opaque; and a picture opaque by its layout, or by its
// decoder's word, has an outline (else the survey would decode it for
// nothing). A refused picture leaves nothing to compare.
inline ::testing::AssertionResult OutlineAgrees(const std::optional<image::OpaqueOutline>& outline,
                                                const base::Result<image::DecodedImage>& decoded) {
  if (decoded.err) return ::testing::AssertionSuccess();
  const image::DecodedImage& picture = decoded.value;
  if (!outline) {
    const image::PixelLayout layout = picture.layout;
    const bool opaqueByLayout = layout == image::PixelLayout::Gray8 ||
                                layout == image::PixelLayout::Gray16 ||
                                layout == image::PixelLayout::YCbCr ||
                                layout == image::PixelLayout::Cmyk || picture.knownOpaque;
    if (opaqueByLayout) return ::testing::AssertionFailure() << "no outline of an opaque picture";
    return ::testing::AssertionSuccess();
  }
  const image::Bounds& a = outline->bounds;
  const image::Bounds& b = picture.bounds;
  if (a.min_x != b.min_x || a.min_y != b.min_y || a.max_x != b.max_x || a.max_y != b.max_y) {
    return ::testing::AssertionFailure() << "outline " << a.Width() << "x" << a.Height()
                                         << ", picture " << b.Width() << "x" << b.Height();
  }
  if (outline->layout != picture.layout) {
    return ::testing::AssertionFailure()
           << "outline layout " << int(outline->layout) << ", picture " << int(picture.layout);
  }
  if (outline->palette.size() != picture.palette.size()) {
    return ::testing::AssertionFailure() << "outline palette of " << outline->palette.size()
                                         << ", picture's of " << picture.palette.size();
  }
  for (size_t i = 0; i < picture.palette.size(); ++i) {
    const image::PaletteColour& x = outline->palette[i];
    const image::PaletteColour& y = picture.palette[i];
    if (x.r != y.r || x.g != y.g || x.b != y.b || x.a != y.a || x.straight != y.straight) {
      return ::testing::AssertionFailure() << "palette entry " << i << " differs";
    }
  }
  if (!image::IsOpaque(picture)) return ::testing::AssertionFailure() << "picture not opaque";
  return ::testing::AssertionSuccess();
}

}  // namespace zip2apng::test_support
