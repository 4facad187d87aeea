/*
 * Turns a byte stream into checked chunks, groups their image data by frame and inflates it, so
 * that tests can look at what was really written. ReadChunks does the bounds and CRC checks;
 * SequenceNumberOf and FrameStreams then index into the chunks' data without checking its length
 * again. Each vector from FrameStreams is meant to go to Inflate as one zlib stream.
 */
#include "tests/support/png_stream_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::test_support {

// Big-endian: the bytes 00 00 01 02 give 258. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::optional<std::vector<Chunk>> ReadChunks(std::span<const uint8_t> stream) {
  static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (stream.size() < 8 || std::memcmp(stream.data(), signature, 8) != 0) return std::nullopt;
  std::vector<Chunk> chunks;
  size_t at = 8;
  while (at < stream.size()) {
    if (!chunks.empty() && chunks.back().type == "IEND") return std::nullopt;
    if (stream.size() - at < 12) return std::nullopt;
    const uint32_t length = Load32(&stream[at]);
    // The check above keeps this subtraction from wrapping: with 20 bytes left, a length of up to
    // 8 passes.
    if (stream.size() - at - 12 < length) return std::nullopt;
    const uint8_t* typeAndData = &stream[at + 4];
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), typeAndData, 4 + length);
    if (crc != Load32(typeAndData + 4 + length)) return std::nullopt;
    chunks.push_back({std::string(reinterpret_cast<const char*>(typeAndData), 4),
                      std::vector<uint8_t>(typeAndData + 4, typeAndData + 4 + length)});
    at += 12 + length;
  }
  return chunks;
}

uint32_t SequenceNumberOf(const Chunk& chunk) { return Load32(chunk.data.data()); }

std::vector<std::vector<uint8_t>> FrameStreams(const std::vector<Chunk>& chunks) {
  std::vector<std::vector<uint8_t>> frames;
  for (const Chunk& chunk : chunks) {
    if (chunk.type == "fcTL") frames.emplace_back();
    // Image data before the first fcTL belongs to no frame and is left out.
    if (frames.empty()) continue;
    if (chunk.type == "IDAT")
      frames.back().insert(frames.back().end(), chunk.data.begin(), chunk.data.end());
    if (chunk.type == "fdAT")
      frames.back().insert(frames.back().end(), chunk.data.begin() + 4, chunk.data.end());
  }
  return frames;
}

std::optional<std::vector<uint8_t>> Inflate(std::span<const uint8_t> zlibStream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  std::vector<uint8_t> block(1 << 16);
  z.next_in = const_cast<Bytef*>(zlibStream.data());
  z.avail_in = static_cast<uInt>(zlibStream.size());
  int status = Z_OK;
  // Input that is cut short ends the loop too: inflate then makes no progress and returns
  // Z_BUF_ERROR.
  while (status == Z_OK) {
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), block.data(), block.data() + (block.size() - z.avail_out));
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace zip2apng::test_support
