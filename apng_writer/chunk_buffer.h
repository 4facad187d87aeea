// A frame's data chunks: its compressed stream cut into IDAT chunks (the first
// frame) or fdAT chunks (every later frame, each behind the next sequence
// number), so that no chunk carries bytes of two frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"
#include "base/byte_sink.h"
#include "base/error.h"
#include "base/latch.h"

namespace zip2apng::apng_writer {

enum class DataChunkType : uint8_t { IDAT, fdAT };

// Where one frame's data chunks go, given explicitly for each frame: every
// piece the chunk buffer hands on becomes one chunk of `type` on `output`.
struct DataChunkSink {
  DataChunkType type;
  uint32_t& nextSequenceNumber;  // taken and advanced by every fdAT
  base::Latch& latch;            // the stream's first failure
  base::ByteSink& output;
};

// Collects compressed bytes into data chunks of exactly 32768 bytes; a piece
// written into an empty buffer that is longer than that passes on whole. Once
// the target's latch holds a failure, writes take nothing and return it.
class ChunkBuffer {
 public:
  static constexpr size_t capacityBytes = 32768;

  ChunkBuffer() = default;
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;

  base::Error Write(const DataChunkSink& target, std::span<const uint8_t> piece);
  // Hands on what is held, if anything (no empty chunk is ever made), and
  // leaves the buffer empty for the next frame.
  base::Error Flush(const DataChunkSink& target);

 private:
  base::Error handOn(const DataChunkSink& target, std::span<const uint8_t> bytes);

  size_t heldBytes_ = 0;
  std::array<uint8_t, capacityBytes> held_;
  base::ByteBuffer fdatBlock_;  // an fdAT's sequence number and piece, one write's data
};

// Hands a frame's whole compressed stream to `buffer` in pieces of `pieceBytes`
// (at least 1) and flushes it. In pieces of 32768 bytes, as the writer hands them, every
// data chunk carries exactly 32768 bytes but the frame's last, which carries
// the rest.
base::Error WriteFrameStream(ChunkBuffer& buffer, const DataChunkSink& target,
                             std::span<const uint8_t> stream,
                             size_t pieceBytes = ChunkBuffer::capacityBytes);

}  // namespace zip2apng::apng_writer
