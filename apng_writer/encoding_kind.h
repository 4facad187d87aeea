// The stream's encoding kind: the PNG colour type and bit depth that every
// frame is written in, chosen once from the animation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apng_writer/animation.h"
#include "base/keyed_table.h"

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

// The kind's IHDR fields and the bits one pixel takes in a scanline.
struct KindFormat {
  uint8_t bitDepth;
  uint8_t colourType;
  uint8_t bitsPerPixel;
};

constexpr KindFormat FormatOf(EncodingKind kind) {
  struct Row {
    EncodingKind key;
    KindFormat format;
  };
  using enum EncodingKind;
  constexpr Row table[] = {
      {Greyscale8, {8, 0, 8}},     {Greyscale16, {16, 0, 16}},     {Truecolour8, {8, 2, 24}},
      {Truecolour16, {16, 2, 48}}, {TruecolourAlpha8, {8, 6, 32}}, {TruecolourAlpha16, {16, 6, 64}},
      {Indexed1, {1, 3, 1}},       {Indexed2, {2, 3, 2}},          {Indexed4, {4, 3, 4}},
      {Indexed8, {8, 3, 8}},
  };
  static_assert(base::KeyedInOrder(table, Indexed8));
  return table[static_cast<size_t>(kind)].format;
}

constexpr bool IsIndexed(EncodingKind kind) { return FormatOf(kind).colourType == 3; }

// The kind of the whole stream, from the first frame's layout (its palette
// length when Paletted) and, for colour layouts, the opacity of every frame.
EncodingKind ChooseEncodingKind(const Animation& animation);

}  // namespace zip2apng::apng_writer
