// Every frame of an APNG stream as a player shows it, composed by code that
// shares nothing with the writer: the chunks by the tests' own walker, each
// frame's data inflated by zlib, unfiltered (all five filters), unpacked from
// its colour type and depth, blended onto the canvas (source or over) and
// disposed (none, background, previous) as the APNG rules say.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zip2apng::test_support {

// One shown frame: the whole canvas, straight RGBA at 16 bits a sample (an
// 8-bit sample v as v * 257), and how long it shows in seconds.
struct ShownFrame {
  std::vector<uint16_t> rgba;  // width * height * 4
  double seconds = 0;
};

struct ComposedStream {
  std::string fault;  // empty when the stream could be composed
  uint32_t width = 0, height = 0;
  uint8_t colourType = 0, bitDepth = 0;
  std::vector<ShownFrame> frames;
};

ComposedStream ComposeApng(std::span<const uint8_t> stream);

}  // namespace zip2apng::test_support
