// The PNG format's fixed facts, shared by the decoder and the writer: the
// signature, chunk framing and types, the CRC over a chunk, and the colour
// types with the depths each allows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Not installed, but exported from a shared build: the writer's shared library
// and the converter's PNG decoder take the chunk CRC and names from the image
// library.
#pragma GCC visibility push(default)
namespace zip2apng::image::png {

// The eight bytes that open every PNG stream.
inline constexpr std::array<uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC; the
// length must stay within a signed 32-bit number.
inline constexpr size_t chunkHeaderBytes = 8;
inline constexpr size_t chunkCrcBytes = 4;
inline constexpr uint32_t largestChunkLength = 0x7fffffff;

// A chunk type as the big-endian number its four bytes make, so that a type
// read from a stream is one load and one comparison.
constexpr uint32_t ChunkTag(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

inline constexpr uint32_t tagIHDR = ChunkTag("IHDR");
inline constexpr uint32_t tagPLTE = ChunkTag("PLTE");
inline constexpr uint32_t tagTRNS = ChunkTag("tRNS");
inline constexpr uint32_t tagIDAT = ChunkTag("IDAT");
inline constexpr uint32_t tagIEND = ChunkTag("IEND");
inline constexpr uint32_t tagACTL = ChunkTag("acTL");
inline constexpr uint32_t tagFCTL = ChunkTag("fcTL");
inline constexpr uint32_t tagFDAT = ChunkTag("fdAT");

// The four type bytes in stream order.
constexpr std::array<uint8_t, 4> TagBytes(uint32_t tag) {
  return {static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(tag >> 16),
          static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
}

// The four type bytes as text, for messages.
std::string TagText(uint32_t tag);

// The CRC-32 a chunk stores after its data: over the type bytes and the data.
uint32_t ChunkCrc(uint32_t tag, std::span<const uint8_t> data);

// IHDR's colour type: which samples a pixel has.
enum class ColourType : uint8_t {
  Greyscale = 0,
  Truecolour = 2,
  Indexed = 3,
  GreyscaleAlpha = 4,
  TruecolourAlpha = 6,
};

// Bits of one stored pixel for a colour type and bit depth; 0 for a pair the
// format does not allow.
constexpr uint8_t BitsPerPixel(ColourType colourType, uint8_t bitDepth) {
  const bool upTo8 = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
  const bool wholeBytes = bitDepth == 8 || bitDepth == 16;
  switch (colourType) {
    case ColourType::Greyscale:
      return upTo8 || bitDepth == 16 ? bitDepth : 0;
    case ColourType::Truecolour:
      return wholeBytes ? 3 * bitDepth : 0;
    case ColourType::Indexed:
      return upTo8 ? bitDepth : 0;
    case ColourType::GreyscaleAlpha:
      return wholeBytes ? 2 * bitDepth : 0;
    case ColourType::TruecolourAlpha:
      return wholeBytes ? 4 * bitDepth : 0;
  }
  return 0;
}

}  // namespace zip2apng::image::png
#pragma GCC visibility pop
