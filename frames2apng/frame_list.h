// The frame list: which entries of an input are frames, in play order, and how
// long each shows. It comes from a JSON file (--delays, or the input's own
// animation.json), either an array of {"file": NAME, "delay": MS} objects or an
// object holding that array under "frames". Lists come from strangers, so the
// reading is bounded: the text's size, its nesting and the frames' count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace zip2apng::frames2apng {

// Bounds on what a list may hold; beyond them the list is refused.
inline constexpr size_t maxListBytes = size_t{64} << 20;
inline constexpr size_t maxListDepth = 16;
inline constexpr size_t maxFrames = 100000;

// One frame of a list: the entry it names and its delay in milliseconds, when
// the list gives one.
struct ListedFrame {
  std::string file;
  std::optional<uint64_t> delayMs;
};

// The frames of the JSON text `text`, in order. The error names what is
// wrong: "not JSON: ...", "frame 3: the delay is not a non-negative integer",
// "frame 3: no file", "nested deeper than 16", "more than 100000 frames", "no
// frame list"; "no frames" for an empty list.
base::Result<std::vector<ListedFrame>> ParseFrameList(std::span<const uint8_t> text);

// A delay as the fcTL's fraction of a second.
struct Delay {
  uint16_t num;
  uint16_t den;
};

// D ms as D/1000 when D fits in 16 bits, else as the reduced fraction when that
// fits; an error saying the delay cannot be written exactly otherwise.
base::Result<Delay> DelayOf(uint64_t milliseconds);

}  // namespace zip2apng::frames2apng
