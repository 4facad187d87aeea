// The stream's encoding kind: the PNG colour type and bit depth that every
// frame is written in, chosen once from the animation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "apng_writer/animation.h"
#include "base/keyed_table.h"
#include "image/png/format.h"

namespace zip2apng::apng_writer {

enum class EncodingKind : uint8_t {
  Greyscale8,
  Greyscale16,
  Truecolour8,
  Truecolour16,
  TruecolourAlpha8,
  TruecolourAlpha16,
  Indexed1,
  Indexed2,
  Indexed4,
  Indexed8,
};

// The kind's IHDR fields.
struct KindFormat {
  uint8_t bitDepth;
  image::png::ColourType colourType;
};

constexpr KindFormat FormatOf(EncodingKind kind) {
  struct Row {
    EncodingKind key;
    KindFormat format;
  };
  using enum EncodingKind;
  using enum image::png::ColourType;
  constexpr Row table[] = {
      {Greyscale8, {8, Greyscale}},
      {Greyscale16, {16, Greyscale}},
      {Truecolour8, {8, Truecolour}},
      {Truecolour16, {16, Truecolour}},
      {TruecolourAlpha8, {8, TruecolourAlpha}},
      {TruecolourAlpha16, {16, TruecolourAlpha}},
      {Indexed1, {1, Indexed}},
      {Indexed2, {2, Indexed}},
      {Indexed4, {4, Indexed}},
      {Indexed8, {8, Indexed}},
  };
  static_assert(base::KeyedInOrder(table, Indexed8));
  // Every pair is one the format allows.
  static_assert(std::all_of(std::begin(table), std::end(table), [](const Row& row) {
    return image::png::BitsPerPixel(row.format.colourType, row.format.bitDepth) != 0;
  }));
  return table[static_cast<size_t>(kind)].format;
}

constexpr bool IsIndexed(EncodingKind kind) {
  return FormatOf(kind).colourType == image::png::ColourType::Indexed;
}

// The bits one pixel takes in a scanline.
constexpr uint8_t BitsPerPixelOf(EncodingKind kind) {
  const KindFormat format = FormatOf(kind);
  return image::png::BitsPerPixel(format.colourType, format.bitDepth);
}

// The kind of the whole stream, from the first frame's layout (its palette
// length when Paletted) and, for colour layouts, the opacity of every frame.
EncodingKind ChooseEncodingKind(const Animation& animation);

}  // namespace zip2apng::apng_writer
