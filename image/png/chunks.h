// PNG chunk framing, internal to the decoder: length, type, data and CRC-32,
// read in place from the stream in memory; and the walk of a run of data
// chunks, which records each chunk once for the compressed stream and the
// decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "image/png/format.h"

namespace zip2apng::image::png {

struct Chunk {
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
  // The type of the chunk Next would read; none where Next would fail.
  std::optional<uint32_t> NextTag() const;

 private:
  std::span<const uint8_t> stream_;
  size_t position_;
};

// Whether the chunk's CRC-32 over its type and data matches the stored one;
// the chunk must be complete.
bool CrcMatches(const Chunk& chunk);

// A chunk as a run's walk records it: what it gives the compressed stream and
// what is wrong with it.
struct RunChunk {
  std::span<const uint8_t> payload;  // its stream bytes: the data after an fdAT's sequence number
  uint32_t length = 0;               // as declared
  bool complete = false;             // as Chunk::complete
  bool crcMatches = false;           // complete, with the stored CRC right
};

RunChunk RecordOf(const Chunk& chunk);

// A run of consecutive chunks of one data type: a picture's IDAT chunks, or
// one frame's fdAT chunks.
struct DataRun {
  uint32_t tag = 0;
  // The run's chunks in order, but for those with no stream bytes and nothing
  // wrong: a stream read from them or a decoder passing over them finds
  // nothing there.
  std::vector<RunChunk> chunks;
  // The type of the chunk after the run; none when the stream ends there
  // (fewer bytes than a chunk header remain, or the last chunk is cut short).
  std::optional<uint32_t> nextTag;
};

// Records in `run` (its vector reused) `first`, a data chunk Next has just
// read, and the chunks of its type that follow it, leaving `reader` at the
// chunk after the run.
void WalkRun(const Chunk& first, ChunkReader& reader, DataRun& run);

}  // namespace zip2apng::image::png
