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
  // sum of magnitudes, Average left out (as Pillow leaves it out).
  MinimumSum,
};

// Where differencing leaves a pixel of a changed rectangle that equals what
// the canvas already shows, in a kind with alpha or a palette holding
// transparent black.
enum class BlendChoice : uint8_t {
  SourceOnly,         // as it is: every frame replaces its rectangle
  OverWherePossible,  // transparent, the frame blended over the canvas,
                      // wherever every changed pixel is opaque
  Smaller,            // both ways tried (as trials are), the smaller kept
};

// The writer's effort. The defaults are EncodeAnimation's stream: unfiltered
// rows at deflate level 6.
struct Optimisation {
  RowFilter filter = RowFilter::None;
  // libdeflate's level, 0 (stored) to 12 (smallest and slowest); beyond 12 as 12.
  unsigned deflateLevel = 6;
  // Also tries the other filter choices (None, Paeth, Up and Sub besides the
  // one asked for). Where a frame has more than one way to be written (these
  // filter choices, and with BlendChoice::Smaller its pixels blended over the
  // canvas as well as its source pixels), each way is compressed at a fast
  // level, on a sample of the rows of a large frame, and only the smallest is
  // compressed at deflateLevel: a few per cent smaller for about a tenth of a
  // compression at the fast level a way.
  bool trials = false;

  // The stream's kind from the pixels of every frame instead of the first
  // frame's layout (KindRule::Lossless; FrameEncoder takes it from a survey
  // whose every frame has pixel facts at the stream's depth, SurveyPixels or
  // AddPixelFacts): greyscale when every pixel is grey and opaque, indexed
  // when the animation has at most 256 colours (one PLTE, tRNS where a colour
  // is not opaque), 8 bits when every 16-bit sample's low byte equals its high
  // byte.
  bool reduceColours = false;
  // Each frame after the first written as the rectangle that differs from
  // what the canvas shows before it, each frame's dispose_op chosen for the
  // smallest next rectangle, pixels equal to the canvas's left as `blend`
  // says. Frames must be the canvas's size at offset 0; their own dispose_op
  // and blend_op are not used.
  bool differencing = false;
  BlendChoice blend = BlendChoice::Smaller;
  // A frame that is the same picture as the frame before it (by the pixel
  // facts' digests, then compared sample by sample) is not written: that
  // frame shows for both delays summed, exactly where the sum fits 16 bits
  // each way. The stream then has fewer frames than were given; frames must
  // be as with differencing. frames2apng's levels from 1 turn it on; a caller
  // that needs one fcTL per frame leaves it off.
  bool mergeIdentical = false;
};

// The settings of frames2apng's -O `level`: 0 gives the defaults above, 1 is
// fast, 2 the balance of size and time, 3 the smallest; beyond 3 as 3. From 1
// every level reduces colours, differences and merges identical frames.
Optimisation OptimisationOfLevel(unsigned level);

}  // namespace zip2apng::apng_writer
#pragma GCC visibility pop
