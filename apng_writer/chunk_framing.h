// Chunk framing: the signature and every chunk go to the sink until a write
// fails; the latch keeps that first failure and every later write does nothing,
// so a stream that breaks off stops at the failed write. The format's facts
// (signature, chunk tags, the chunk CRC) are image/png/format.h's.
#pragma once

#include <cstdint>
#include <span>

#include "base/byte_sink.h"
#include "base/error.h"
#include "base/latch.h"

namespace zip2apng::apng_writer {

// Writes `bytes` in one write, unless a failure is latched; latches the sink's failure.
void WriteBytes(base::ByteSink& sink, base::Latch& latch, std::span<const uint8_t> bytes);

// Frames one chunk of type `tag` (image::png::tagIHDR, ...) and writes it in
// three writes: header (data length, big-endian, and type), data, and the
// CRC-32 of type and data. Data of 2^32 bytes or more latches ChunkTooLarge and
// writes nothing.
void WriteChunk(base::ByteSink& sink, base::Latch& latch, uint32_t tag,
                std::span<const uint8_t> data);

}  // namespace zip2apng::apng_writer
