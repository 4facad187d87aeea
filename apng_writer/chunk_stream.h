// The chunks around the frames' image data, each made from the records it
// describes and written through WriteChunk: nothing once a failure is latched.
#pragma once

#include <cstdint>
#include <vector>

#include "apng_writer/animation.h"
#include "apng_writer/encoding_kind.h"
#include "base/byte_sink.h"
#include "base/error.h"
#include "base/latch.h"

namespace zip2apng::apng_writer {

// IHDR: the first frame's size as the canvas, the kind's depth and colour type.
void WriteHeader(base::ByteSink& sink, base::Latch& latch, const image::DecodedImage& first,
                 EncodingKind kind);

// PLTE with every colour in straight 8-bit form and, when a colour is not
// opaque, tRNS up to the last such colour. A palette of 0 or more than 256
// colours latches BadPaletteLength in place of any earlier failure and writes
// neither chunk.
void WritePalette(base::ByteSink& sink, base::Latch& latch,
                  const std::vector<image::PaletteColour>& palette);

// acTL: the frame count and the play count.
void WriteAnimationControl(base::ByteSink& sink, base::Latch& latch, const Animation& animation);

// fcTL of one frame behind the next sequence number: its own size, offsets,
// delay and operations.
void WriteFrameControl(base::ByteSink& sink, base::Latch& latch, uint32_t& nextSequenceNumber,
                       const AnimationFrame& frame);

}  // namespace zip2apng::apng_writer
