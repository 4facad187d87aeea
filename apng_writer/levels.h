// How hard the writer works for a smaller stream: how each scanline is
// filtered, how hard each frame is compressed, and the settings that each of
// frames2apng's -O levels stands for. Every choice is lossless: it changes the
// stream's bytes, never the pixels a player shows.
#pragma once

#if __cplusplus < 202002L
#error "zip2apng's headers need C++20: compile with -std=c++20 (or later)"
#endif

#include <cstdint>

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::apng_writer {

// The filter each scanline is written with: one of PNG's five filter types
// for every row, or a choice made row by row.
enum class RowFilter : uint8_t {
  None,     // the samples as they are
  Sub,      // each byte less the byte one pixel to its left
  Up,       // each byte less the byte above it
  Average,  // each byte less the mean of those to its left and above
  Paeth,    // each byte less the Paeth predictor of left, above and upper left
  // Per row, the filter type whose bytes, read as signed, have the smallest
  // sum of magnitudes: the choice libpng makes.
  MinimumSum,
};

// The writer's effort. The defaults are EncodeAnimation's stream: unfiltered
// rows at deflate level 6.
struct Optimisation {
  RowFilter filter = RowFilter::None;
  // libdeflate's level, 0 (stored) to 12 (smallest and slowest); beyond 12 as 12.
  unsigned deflateLevel = 6;
  // Also compresses each frame with other filter choices and deflate levels up
  // to deflateLevel, keeping whichever stream is the smallest: several times
  // the work for a few per cent.
  bool trials = false;
};

// The settings of frames2apng's -O `level`: 0 gives the defaults above, 1 is
// fast, 2 the balance of size and time, 3 the smallest; beyond 3 as 3.
Optimisation OptimisationOfLevel(unsigned level);

}  // namespace zip2apng::apng_writer
#pragma GCC visibility pop
