// The names of the picture model's and the writer's enumerations, for test
// listings, traces and expectation tables. One switch per enumeration: the
// compiler's -Wswitch names any enumerator added without its name.
#pragma once

#include <string_view>

#include "apng_writer/frame_data.h"
#include "image/picture.h"

namespace zip2apng::test_support {

// The overloads share one name, so the argument's type picks the table and generic test code can
// print any of them. Each result views a string literal, so it stays valid for the whole run and
// can be stored freely.
constexpr std::string_view NameOf(image::PixelLayout layout) {
  using image::PixelLayout;
  // There is no default case on purpose: with one, -Wswitch would stay silent about a missing
  // enumerator.
  switch (layout) {
    case PixelLayout::Gray8:
      return "Gray8";
    case PixelLayout::Gray16:
      return "Gray16";
    case PixelLayout::Rgba8Premul:
      return "Rgba8Premul";
    case PixelLayout::Rgba8Straight:
      return "Rgba8Straight";
    case PixelLayout::Rgba16Premul:
      return "Rgba16Premul";
    case PixelLayout::Rgba16Straight:
      return "Rgba16Straight";
    case PixelLayout::Paletted:
      return "Paletted";
    case PixelLayout::YCbCr:
      return "YCbCr";
    case PixelLayout::Cmyk:
      return "Cmyk";
  }
  // Reached only by a value that matches no case, such as a bad cast; without it the function
  // would run off its end.
  return "unknown layout";
}

// J:a:b, as the subsampling is usually written.
constexpr std::string_view NameOf(image::ChromaSubsampling subsampling) {
  using image::ChromaSubsampling;
  // The text gives chroma resolution against luma: 4:2:2 halves it across, 4:4:0 halves it down,
  // and 4:2:0 does both.
  switch (subsampling) {
    case ChromaSubsampling::k444:
      return "4:4:4";
    case ChromaSubsampling::k422:
      return "4:2:2";
    case ChromaSubsampling::k420:
      return "4:2:0";
    case ChromaSubsampling::k440:
      return "4:4:0";
    case ChromaSubsampling::k411:
      return "4:1:1";
    case ChromaSubsampling::k410:
      return "4:1:0";
  }
  return "unknown subsampling";
}

constexpr std::string_view NameOf(apng_writer::EncodingKind kind) {
  using apng_writer::EncodingKind;
  // Labels repeat the enumerators' spelling, so a name seen in a trace can be searched for in the
  // code.
  switch (kind) {
    case EncodingKind::Greyscale8:
      return "Greyscale8";
    case EncodingKind::Greyscale16:
      return "Greyscale16";
    case EncodingKind::Truecolour8:
      return "Truecolour8";
    case EncodingKind::Truecolour16:
      return "Truecolour16";
    case EncodingKind::TruecolourAlpha8:
      return "TruecolourAlpha8";
    case EncodingKind::TruecolourAlpha16:
      return "TruecolourAlpha16";
    case EncodingKind::Indexed1:
      return "Indexed1";
    case EncodingKind::Indexed2:
      return "Indexed2";
    case EncodingKind::Indexed4:
      return "Indexed4";
    case EncodingKind::Indexed8:
      return "Indexed8";
  }
  return "unknown kind";
}

}  // namespace zip2apng::test_support
