// What the APNG writer takes: an animation of frames, each a decoded picture
// with its own placement, timing and compositing operations (the fields of the
// APNG fcTL chunk).
#pragma once

#include <cstdint>
#include <vector>

#include "image/picture.h"

namespace zip2apng::apng_writer {

struct AnimationFrame {
  image::DecodedImage image;
  // Written as their low 32 bits.
  int64_t x_offset = 0;
  int64_t y_offset = 0;
  // The frame shows for delay_num / delay_den seconds (a player reads a
  // denominator of 0 as 100).
  uint16_t delay_num = 0;
  uint16_t delay_den = 0;
  // After the frame is shown, its region is left as it is (0), cleared to
  // transparent black (1) or restored to what it was before (2).
  uint8_t dispose_op = 0;
  // The frame replaces its region (0) or is composited over it (1).
  uint8_t blend_op = 0;
};

struct Animation {
  std::vector<AnimationFrame> frames;  // play order; at least one
  uint64_t num_plays = 0;              // 0: repeat without end; written as its low 32 bits
};

}  // namespace zip2apng::apng_writer
