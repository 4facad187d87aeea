// The tests' one PNG builder: chunks with their CRC-32 (zlib's, an
// implementation independent of the decoder's), zlib-compressed scanlines, and
// whole single-image streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/png_signature.h"

namespace zip2apng::test_support {

using Bytes = std::vector<uint8_t>;

Bytes Be32(uint32_t value);
Bytes Be16(uint16_t value);
Bytes Concat(std::initializer_list<Bytes> parts);

// IHDR data: width, height, depth, colour type, then compression, filter and
// interlace methods.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
           uint8_t interlace = 0, uint8_t compression = 0, uint8_t filter = 0);
// fcTL data for a frame of the given size at (0, 0).
Bytes Fctl(uint32_t sequence, uint32_t width, uint32_t height);
// acTL data.
Bytes Actl(uint32_t frames, uint32_t plays = 0);

// A complete zlib stream of `raw`.
Bytes Zlib(const Bytes& raw);
// The same made by zlib with the given level, strategy (Z_FILTERED, Z_RLE, ...)
// and window bits.
Bytes Zlib(const Bytes& raw, int level, int strategy, int windowBits);

// A complete zlib stream of `count` zero bytes, built by hand at two bits for
// every 258 bytes: the data of a picture of gigabytes takes megabytes and no time.
Bytes ZlibOfZeros(uint64_t count);

// One chunk on its own: length, type, data and CRC-32.
Bytes ChunkBytes(const std::string& type, const Bytes& data);

// A complete 1x1 8-bit grey PNG.
Bytes TinyPng();

// `rows` rows of samples, equally long, as scanlines of filter type 0.
Bytes Unfiltered(const Bytes& samples, size_t rows);

struct SimpleImage {
  uint32_t width = 0, height = 0;
  uint8_t bitDepth = 8, colourType = 0;
  Bytes scanlines;  // each row with its filter byte
  Bytes plte{};     // no PLTE chunk when empty
  Bytes trns{};     // no tRNS chunk when empty
};
// IHDR, PLTE and tRNS when given, one IDAT of the compressed scanlines, IEND.
Bytes SimplePng(const SimpleImage& image);

class Png {
 public:
  Png();
  // Appends a chunk; `corruptCrc` stores a wrong CRC.
  Png& Chunk(const std::string& type, const Bytes& data, bool corruptCrc = false);
  // Appends a chunk whose declared length differs from its data.
  Png& ChunkWithLength(const std::string& type, uint32_t length, const Bytes& data);
  Png& End() { return Chunk("IEND", {}); }
  const Bytes& Stream() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace zip2apng::test_support
