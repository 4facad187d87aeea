// The one judge of the writer's output for the tests and the fuzz targets,
// independent of the writer's and the decoder's code: its own chunk walker,
// CRC-32 by zlib's crc32 and each frame's image data inflated by zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zip2apng::test_support {

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// The chunks after the 8-byte signature, in file order. Fails (nothing) when
// the signature is wrong, a chunk is cut short, a CRC-32 does not match or bytes
// follow IEND. A stream that ends between chunks is accepted: failing-sink tests
// read what was written before the failure.
std::optional<std::vector<Chunk>> ReadChunks(std::span<const uint8_t> stream);

uint32_t Load32(const uint8_t* p);

// The sequence number that an fcTL or fdAT chunk carries.
uint32_t SequenceNumberOf(const Chunk& chunk);

// Each frame's compressed stream: the joined data of its IDAT chunks, or of its
// fdAT chunks after their sequence numbers, one entry a frame in frame order.
std::vector<std::vector<uint8_t>> FrameStreams(const std::vector<Chunk>& chunks);

// The whole uncompressed content of one zlib stream; nothing when zlib refuses
// it (a bad header, bad deflate data, a wrong Adler-32 or trailing bytes).
std::optional<std::vector<uint8_t>> Inflate(std::span<const uint8_t> zlibStream);

struct ApngCheck {
  std::string fault;  // the first rule the stream breaks; empty when it keeps them all
  size_t frames = 0;  // the frames of a stream that keeps them
};

// Checks a complete stream as the writer makes it: the signature, chunks with
// correct CRCs, IHDR first (a colour type and depth the writer makes, methods
// 0), PLTE and tRNS only for a paletted picture and before the frames, acTL
// exactly when there is more than one frame and counting them, sequence numbers
// 0, 1, 2, ... without a gap, IDAT on the first frame and fdAT on the others,
// no empty data chunk, IEND last, and each frame's zlib stream inflating to
// exactly its scanlines, each of a filter type from 0 to 4.
ApngCheck CheckApngStream(std::span<const uint8_t> stream);

// Each frame's scanlines with their filters undone (the reconstruction PNG
// defines, written here), every filter byte then 0: the rows an unfiltered
// stream of the same pixels holds. Nothing when the stream's chunks or a
// frame's zlib stream are broken, or a filter type is beyond 4.
std::optional<std::vector<std::vector<uint8_t>>> UnfilteredFrames(std::span<const uint8_t> stream);

}  // namespace zip2apng::test_support
