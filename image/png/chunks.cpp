#include "image/png/chunks.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/byte_source.h"

namespace zip2apng::image::png {

base::Result<Chunk> ChunkReader::Next() {
  const size_t remaining = stream_.size() - position_;
  if (remaining < chunkHeaderBytes) {
    position_ = stream_.size();
    return {{}, base::ErrUnexpectedEOF};
  }
  const uint8_t* header = stream_.data() + position_;
  Chunk chunk;
  chunk.start = position_;
  chunk.length = base::LoadBe32(header);
  chunk.tag = base::LoadBe32(header + 4);
  const size_t held = remaining - chunkHeaderBytes;
  // Compared without adding to the length, so no sum can wrap.
  chunk.complete = held >= chunkCrcBytes && held - chunkCrcBytes >= chunk.length;
  const size_t dataBytes = chunk.complete ? chunk.length : std::min<size_t>(held, chunk.length);
  chunk.data = stream_.subspan(position_ + chunkHeaderBytes, dataBytes);
  chunk.storedCrc = chunk.complete ? base::LoadBe32(chunk.data.data() + dataBytes) : 0;
  // A complete chunk lies within the stream, so its end is a position in it.
  position_ =
      chunk.complete ? position_ + chunkHeaderBytes + dataBytes + chunkCrcBytes : stream_.size();
  return {chunk, {}};
}

bool CrcMatches(const Chunk& chunk) { return ChunkCrc(chunk.tag, chunk.data) == chunk.storedCrc; }

}  // namespace zip2apng::image::png
