// The APNG writer: writes an Animation to a byte sink as one animated PNG
// stream. This is the header a program includes, as
//   #include <zip2apng/apng_writer/apng_writer.h>
// which brings every name of the writer's interface, all in
// zip2apng::apng_writer: the animation and picture model (animation.h), the
// sinks (sinks.h), EncodeOptions and EncodeAnimation, and the encoder that
// takes one frame at a time (frame_encoder.h), and the effort settings
// (levels.h).
#pragma once

#if __cplusplus < 202002L
#error "zip2apng's headers need C++20: compile with -std=c++20 (or later)"
#endif

#include "../apng_writer/animation.h"
#include "../apng_writer/frame_encoder.h"
#include "../apng_writer/sinks.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::apng_writer {

// How EncodeAnimation works; the defaults suit most callers.
struct EncodeOptions {
  // Refuse a frame that does not lie within the canvas (see
  // AnimationFrame::x_offset). A caller that composes its own frames, such as
  // one writing later frames larger than the first, sets it to false; such a
  // stream is one some players refuse.
  bool framesWithinCanvas = true;
  // Threads that build and compress frames while the calling thread writes
  // them in order; 1: the calling thread does it all; 0: as many as the
  // machine has processors (std::thread::hardware_concurrency). The bytes written,
  // and where a failing sink stops them, are the same for every count. Each
  // thread beyond the calling one holds one frame's scanlines and its
  // compressed stream (about twice the frame's rows) while it works.
  unsigned threads = 1;
  // How the rows are filtered and how hard each frame is compressed
  // (apng_writer/levels.h); OptimisationOfLevel gives frames2apng's levels.
  // The defaults write unfiltered rows at deflate level 6.
  Optimisation optimisation = {};
};

// Writes the whole stream: signature, IHDR, PLTE and tRNS (indexed streams only),
// acTL (two or more frames; one frame gives a still PNG), then per frame its fcTL
// and its image data (IDAT for the first frame, fdAT for later ones), and IEND.
//
// `sink` takes the stream; `animation` holds at least one frame; `options` as
// above. Returns the empty error once the whole stream, IEND included, has
// reached the sink. The first frame's size is the canvas (IHDR), 1 to 2^32 - 1
// pixels each way; every frame's fcTL carries its own size, offsets, delay and
// operations. The pictures must not change during the call.
//
// The colour type and depth are chosen once, from the first frame: a Paletted
// first frame gives an indexed stream of 1, 2, 4 or 8 bits by its palette length;
// Gray8/Gray16 give greyscale; the other layouts give 8- or 16-bit truecolour,
// with alpha unless every frame is opaque. Each frame is one zlib stream of its
// scanlines, filtered and compressed as options.optimisation asks.
//
// Errors, before anything is written: "apng: invalid format: animation has no
// frames"; "apng: invalid format: invalid image size: WxH" for a first frame out
// of range; "apng: invalid format: frame N: ..." for a plane whose bytes do not
// hold its stride x rows or whose stride is shorter than its rows, a dispose_op
// beyond 2 or blend_op beyond 1, a frame outside the canvas (unless
// options.framesWithinCanvas is false) and a Paletted frame of a non-indexed
// stream with an index beyond its palette; "apng: unsupported feature: ..." for
// an indexed stream with a frame that cannot be written in it. Then, once
// writing has begun: "apng: invalid format: bad palette length: N"; "apng:
// unsupported feature: <type> chunk is too large: N"; ErrOutOfMemory for a
// frame's buffers; or the sink's own error, unchanged. After the first failure
// nothing more reaches the sink and that failure is returned.
Error EncodeAnimation(ByteSink& sink, const Animation& animation,
                      const EncodeOptions& options = {});

}  // namespace zip2apng::apng_writer
#pragma GCC visibility pop
