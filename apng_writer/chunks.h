// The chunks of the stream and their framing. Everything goes to the sink until
// a write fails; the latch keeps that first failure and every later write does
// nothing, so a stream that breaks off stops at the failed write. The format's
// facts (signature, chunk tags, the chunk CRC) are image/png/format.h's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "apng_writer/animation.h"
#include "apng_writer/encoding_kind.h"
#include "base/byte_sink.h"
#include "base/error.h"
#include "base/latch.h"

namespace zip2apng::apng_writer {

// Whether `value` fits the range this writer gives a 4-byte field: a chunk's
// data length and IHDR's width and height, below 2^32.
constexpr bool WithinFieldLimit(uint64_t value) { return value < uint64_t{1} << 32; }

// The PNG signature, in one write.
void WriteSignature(base::ByteSink& sink, base::Latch& latch);

// Frames one chunk of type `tag` (image::png::tagIHDR, ...) and writes it in
// three writes: header (data length, big-endian, and type), data, and the
// CRC-32 of type and data. Data beyond WithinFieldLimit latches ChunkTooLarge
// and writes nothing.
void WriteChunk(base::ByteSink& sink, base::Latch& latch, uint32_t tag,
                std::span<const uint8_t> data);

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
