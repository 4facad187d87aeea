// Sets of a decoder's stages, one bit each: the stages in which a rule of the
// decoder's marker or chunk table applies.
#pragma once

#include <cstdint>

namespace zip2apng::image {

// Room for the stages of an enumeration whose values are below 16.
using StageSet = uint16_t;

template <typename... Stages>
constexpr StageSet StagesOf(Stages... stages) {
  return static_cast<StageSet>(((StageSet{1} << static_cast<unsigned>(stages)) | ...));
}

template <typename Stage>
constexpr bool Contains(StageSet set, Stage stage) {
  return (set >> static_cast<unsigned>(stage) & 1) != 0;
}

}  // namespace zip2apng::image
