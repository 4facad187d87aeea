/*
 * Cuts a frame's compressed stream into data chunks, holding bytes back until more than a buffer's
 * worth has come. WriteFrameStream feeds Write piece by piece and ends with Flush; both pass bytes
 * to handOn, which frames them as IDAT or fdAT. The buffer outlives a frame while the target is
 * given anew with each call, so one frame must be flushed before the next one's target is used.
 */
#include "apng_writer/chunk_buffer.h"

#include <algorithm>
#include <cstring>

#include "apng_writer/chunks.h"
#include "base/byte_order.h"
#include "image/png/format.h"

namespace zip2apng::apng_writer {

base::Error ChunkBuffer::handOn(const DataChunkSink& target, std::span<const uint8_t> bytes) {
  if (target.type == DataChunkType::IDAT) {
    WriteChunk(target.output, target.latch, image::png::tagIDAT, bytes);
    return target.latch.First();
  }
  const uint32_t sequenceNumber = target.nextSequenceNumber++;
  const size_t blockBytes = 4 + bytes.size();  // a span's size stays far below the wrap
  // The sequence number is part of the chunk's data and WriteChunk takes one span, so number and
  // piece are joined in this block. It starts at no less than 32772 bytes, so pieces up to the
  // capacity never make it grow again.
  if (fdatBlock_.size() < blockBytes) {
    auto [block, blockErr] = base::ByteBuffer::Zeroed(std::max(blockBytes, 4 + capacityBytes));
    fdatBlock_ = std::move(block);
    target.latch.Keep(blockErr);
  }
  if (!target.latch) {
    base::StoreBe32(fdatBlock_.data(), sequenceNumber);
    if (!bytes.empty()) std::memcpy(fdatBlock_.data() + 4, bytes.data(), bytes.size());
    WriteChunk(target.output, target.latch, image::png::tagFDAT,
               fdatBlock_.span().first(blockBytes));
  }
  return target.latch.First();
}

base::Error ChunkBuffer::Write(const DataChunkSink& target, std::span<const uint8_t> piece) {
  if (target.latch) return target.latch.First();
  while (piece.size() > capacityBytes - heldBytes_) {
    if (heldBytes_ == 0) {
      // Nothing to join it to: the whole rest becomes one chunk.
      return handOn(target, piece);
    }
    // With 30000 bytes held, a 5000-byte piece gives 2768 to complete a chunk and its last 2232
    // are held.
    const size_t taken = capacityBytes - heldBytes_;
    std::memcpy(held_.data() + heldBytes_, piece.data(), taken);
    piece = piece.subspan(taken);
    heldBytes_ = 0;
    if (auto err = handOn(target, held_)) return err;
  }
  // A buffer this fills exactly waits for more bytes or the flush.
  if (piece.empty()) return {};
  std::memcpy(held_.data() + heldBytes_, piece.data(), piece.size());
  heldBytes_ += piece.size();
  return {};
}

base::Error ChunkBuffer::Flush(const DataChunkSink& target) {
  const size_t bytes = heldBytes_;
  // Emptied before the latch is looked at, so a failed frame leaves no bytes for the next one.
  heldBytes_ = 0;
  if (target.latch) return target.latch.First();
  if (bytes == 0) return {};
  return handOn(target, std::span(held_).first(bytes));
}

base::Error WriteFrameStream(ChunkBuffer& buffer, const DataChunkSink& target,
                             std::span<const uint8_t> stream, size_t pieceBytes) {
  for (size_t offset = 0; offset < stream.size(); offset += pieceBytes) {
    const size_t bytes = std::min(pieceBytes, stream.size() - offset);
    if (buffer.Write(target, stream.subspan(offset, bytes))) break;
  }
  // After a failure this only empties the buffer and returns the failure.
  return buffer.Flush(target);
}

}  // namespace zip2apng::apng_writer
