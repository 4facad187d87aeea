#include "image/png/chunks.h"

#include <algorithm>

#include "base/byte_order.h"

namespace zip2apng::image::png {

base::Error ChunkReader::Next(Chunk& chunk) {
  constexpr size_t headerBytes = chunkHeaderBytes, crcBytes = chunkCrcBytes;
  const size_t remaining = stream_.size() - position_;
  if (remaining < headerBytes) {
    position_ = stream_.size();
    return base::ErrUnexpectedEOF;
  }
  const uint8_t* header = stream_.data() + position_;
  chunk.length = base::LoadBe32(header);
  chunk.tag = base::LoadBe32(header + 4);
  const size_t held = remaining - headerBytes;
  // Compared without adding to the length, so no sum can wrap.
  chunk.complete = held >= crcBytes && held - crcBytes >= chunk.length;
  const size_t dataBytes = chunk.complete ? chunk.length : std::min<size_t>(held, chunk.length);
  chunk.data = stream_.subspan(position_ + headerBytes, dataBytes);
  chunk.storedCrc = chunk.complete ? base::LoadBe32(chunk.data.data() + dataBytes) : 0;
  position_ = chunk.complete ? position_ + headerBytes + dataBytes + crcBytes : stream_.size();
  return {};
}

bool CrcMatches(const Chunk& chunk) { return ChunkCrc(chunk.tag, chunk.data) == chunk.storedCrc; }

}  // namespace zip2apng::image::png
