// The checks a library caller's animation passes before anything is written:
// every frame's planes hold the rows its bounds describe, its operations are
// ones the format defines, it lies within the canvas (unless the caller opts
// out) and its palette indices can be written in the stream's kind.
#pragma once

#include "apng_writer/animation.h"
#include "apng_writer/encoding_kind.h"
#include "base/error.h"

namespace zip2apng::apng_writer {

// Planes, operations and, when `framesWithinCanvas`, placement on the canvas
// (the first frame's size, already checked to be in range). Nothing here reads
// a pixel, so it is safe on any frame; everything later relies on it.
base::Error CheckFrames(const Animation& animation, bool framesWithinCanvas);
// The same for frame `i` alone, on a canvas of the given size.
base::Error CheckFrame(size_t i, const AnimationFrame& frame, int64_t canvasWidth,
                       int64_t canvasHeight, bool framesWithinCanvas);

// Paletted frames in a stream of `kind`: in an indexed stream every frame is
// Paletted and its indices fit the depth; in any other stream every index is
// within its frame's own palette, which gives its colour.
base::Error CheckPalettedFrames(const Animation& animation, EncodingKind kind);
// The same for frame `i` alone.
base::Error CheckPalettedFrame(size_t i, const image::DecodedImage& image, EncodingKind kind);

}  // namespace zip2apng::apng_writer
