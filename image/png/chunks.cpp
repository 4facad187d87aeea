/*
 * Steps through PNG chunks in memory without copying: each Chunk's data is a span into the stream,
 * which must outlive it. ChunkReader yields one chunk at a time, and WalkRun turns neighbours of
 * one type into records through RecordOf. A chunk cut short is still returned, marked incomplete,
 * with the data there is.
 */
#include "image/png/chunks.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/byte_source.h"

namespace zip2apng::image::png {
namespace {

constexpr size_t sequenceNumberBytes = 4;  // leads every fdAT chunk

}  // namespace

base::Result<Chunk> ChunkReader::Next() {
  // The constructor's position must not lie past the stream's end, or this subtraction wraps.
  const size_t remaining = stream_.size() - position_;
  if (remaining < chunkHeaderBytes) {
    position_ = stream_.size();
    return {{}, base::ErrUnexpectedEOF};
  }
  const uint8_t* header = stream_.data() + position_;
  Chunk chunk;
  chunk.length = base::LoadBe32(header);
  chunk.tag = base::LoadBe32(header + 4);
  const size_t held = remaining - chunkHeaderBytes;
  // Compared without adding to the length, so no sum can wrap.
  chunk.complete = held >= chunkCrcBytes && held - chunkCrcBytes >= chunk.length;
  // With length 100 and 103 bytes held, the CRC is cut: all 100 data bytes are given, but the
  // chunk is incomplete.
  const size_t dataBytes = chunk.complete ? chunk.length : std::min<size_t>(held, chunk.length);
  chunk.data = stream_.subspan(position_ + chunkHeaderBytes, dataBytes);
  chunk.storedCrc = chunk.complete ? base::LoadBe32(chunk.data.data() + dataBytes) : 0;
  // A complete chunk lies within the stream, so its end is a position in it.
  position_ =
      chunk.complete ? position_ + chunkHeaderBytes + dataBytes + chunkCrcBytes : stream_.size();
  return {chunk, {}};
}

std::optional<uint32_t> ChunkReader::NextTag() const {
  if (stream_.size() - position_ < chunkHeaderBytes) return std::nullopt;
  return base::LoadBe32(stream_.data() + position_ + 4);
}

bool CrcMatches(const Chunk& chunk) { return ChunkCrc(chunk.tag, chunk.data) == chunk.storedCrc; }

RunChunk RecordOf(const Chunk& chunk) {
  const std::span<const uint8_t> data = chunk.data;
  // The clamp gives an fdAT shorter than its sequence number an empty payload.
  return {
      .payload =
          chunk.tag == tagFDAT ? data.subspan(std::min(data.size(), sequenceNumberBytes)) : data,
      .length = chunk.length,
      .complete = chunk.complete,
      .crcMatches = chunk.complete && CrcMatches(chunk),
  };
}

void WalkRun(const Chunk& first, ChunkReader& reader, DataRun& run) {
  run.tag = first.tag;
  run.chunks.clear();
  for (Chunk chunk = first;;) {
    const RunChunk record = RecordOf(chunk);
    if (!record.payload.empty() || !record.crcMatches) run.chunks.push_back(record);
    if (reader.NextTag() != run.tag) break;
    // NextTag has just seen a whole header, so Next cannot fail here.
    chunk = reader.Next().value;
  }
  run.nextTag = reader.NextTag();
}

}  // namespace zip2apng::image::png
