// An independent reader of the writer's output, built on zlib only: walks the
// chunks of a PNG stream, checks each CRC-32 with zlib's crc32 and joins and
// inflates each frame's image data with zlib's inflate.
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

}  // namespace zip2apng::test_support
