// PNG chunk framing, internal to the decoder: length, type, data and CRC-32,
// read in place from the stream in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "image/png/format.h"

namespace zip2apng::image::png {

struct Chunk {
  size_t start = 0;     // the stream position of its length field
  uint32_t length = 0;  // as declared
  uint32_t tag = 0;     // as ChunkTag makes it
  // The data the stream holds: all `length` bytes when `complete`, otherwise
  // what there is before the stream ends.
  std::span<const uint8_t> data;
  // The data and the CRC after it are wholly in the stream.
  bool complete = false;
  uint32_t storedCrc = 0;
};

class ChunkReader {
 public:
  ChunkReader(std::span<const uint8_t> stream, size_t position)
      : stream_(stream), position_(position) {}

  // Reads the chunk at the current position and moves past it (to the end of
  // the stream when it is cut short). base::ErrUnexpectedEOF when fewer than
  // the 8 bytes of a chunk header remain.
  base::Result<Chunk> Next();

  // Goes back to `position`, a chunk's start that Next or Position gave.
  void Rewind(size_t position) { position_ = position; }
  size_t Position() const { return position_; }

 private:
  std::span<const uint8_t> stream_;
  size_t position_;
};

// Whether the chunk's CRC-32 over its type and data matches the stored one;
// the chunk must be complete.
bool CrcMatches(const Chunk& chunk);

}  // namespace zip2apng::image::png
