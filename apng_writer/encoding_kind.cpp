#include "apng_writer/encoding_kind.h"

#include "image/colour.h"

namespace zip2apng::apng_writer {

using image::PixelLayout;

EncodingKind ChooseEncodingKind(const Animation& animation) {
  const image::DecodedImage& first = animation.frames[0].image;
  using enum EncodingKind;
  if (first.layout == PixelLayout::Paletted) {
    // The palette's length decides, not the indices the pixels use.
    const size_t colours = first.palette.size();
    if (colours <= 2) return Indexed1;
    if (colours <= 4) return Indexed2;
    if (colours <= 16) return Indexed4;
    return Indexed8;
  }
  struct LayoutKinds {
    PixelLayout key;
    EncodingKind opaque, withAlpha;
  };
  // The Paletted row is never used (handled above).
  constexpr LayoutKinds byLayout[] = {
      {PixelLayout::Gray8, Greyscale8, Greyscale8},
      {PixelLayout::Gray16, Greyscale16, Greyscale16},
      {PixelLayout::Rgba8Premul, Truecolour8, TruecolourAlpha8},
      {PixelLayout::Rgba8Straight, Truecolour8, TruecolourAlpha8},
      {PixelLayout::Rgba16Premul, Truecolour16, TruecolourAlpha16},
      {PixelLayout::Rgba16Straight, Truecolour16, TruecolourAlpha16},
      {PixelLayout::Paletted, Indexed8, Indexed8},
      {PixelLayout::YCbCr, Truecolour16, TruecolourAlpha16},
      {PixelLayout::Cmyk, Truecolour16, TruecolourAlpha16},
  };
  static_assert(base::KeyedInOrder(byLayout, PixelLayout::Cmyk));
  const LayoutKinds kinds = byLayout[static_cast<size_t>(first.layout)];
  // Grey streams have no alpha to gain: no frame is looked at.
  if (kinds.opaque == kinds.withAlpha) return kinds.opaque;
  for (const AnimationFrame& frame : animation.frames) {
    if (!image::IsOpaque(frame.image)) return kinds.withAlpha;
  }
  return kinds.opaque;
}

}  // namespace zip2apng::apng_writer
