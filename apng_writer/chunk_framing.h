// Chunk framing: the signature and every chunk go to the sink until a write
// fails; the latch keeps that first failure and every later write does nothing,
// so a stream that breaks off stops at the failed write.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/byte_sink.h"
#include "base/error.h"

namespace zip2apng::apng_writer {

inline constexpr std::array<uint8_t, 8> pngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                        0x0D, 0x0A, 0x1A, 0x0A};

// Writes `bytes` in one write, unless a failure is latched; latches the sink's failure.
void WriteBytes(base::ByteSink& sink, base::Latch& latch, std::span<const uint8_t> bytes);

// Frames one chunk of the four-letter `type` and writes it in three writes:
// header (data length, big-endian, and type), data, and the CRC-32 of type and
// data. Data of 2^32 bytes or more latches ChunkTooLarge and writes nothing.
void WriteChunk(base::ByteSink& sink, base::Latch& latch, std::string_view type,
                std::span<const uint8_t> data);

}  // namespace zip2apng::apng_writer
