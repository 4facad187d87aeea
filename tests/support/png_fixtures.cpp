/*
 * Builds PNG data for tests as plain byte vectors, from the smallest parts up. Big-endian integers
 * are joined into chunk payloads, and the stream builder frames payloads as chunks behind the
 * signature in call order. Image data goes from samples to scanlines with filter bytes, then
 * through zlib into IDAT. Nothing checks that the fields or chunks agree, so callers can also
 * assemble malformed streams.
 */
#include "tests/support/png_fixtures.h"

#include <zlib.h>

#include <stdexcept>

namespace zip2apng::test_support {

Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The parameter order is not the byte order: `interlace` comes before `compression` and `filter`
// here but is stored last. The result is 13 bytes.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, uint8_t interlace,
           uint8_t compression, uint8_t filter) {
  return Concat(
      {Be32(width), Be32(height), {bitDepth, colourType, compression, filter, interlace}});
}

// Makes 26 bytes: the two Be32(0) are the offsets, the delay is 1/10 second, and the closing zeros
// are the dispose and blend operations.
Bytes Fctl(uint32_t sequence, uint32_t width, uint32_t height) {
  return Concat(
      {Be32(sequence), Be32(width), Be32(height), Be32(0), Be32(0), Be16(1), Be16(10), {0, 0}});
}

Bytes Actl(uint32_t frames, uint32_t plays) { return Concat({Be32(frames), Be32(plays)}); }

Bytes Zlib(const Bytes& raw) { return Zlib(raw, 6, Z_DEFAULT_STRATEGY, 15); }

Bytes Zlib(const Bytes& raw, int level, int strategy, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The bound depends on the parameters given to deflateInit2, so it is asked for after that call.
  // With this much room a single Z_FINISH call can complete the stream.
  Bytes out(deflateBound(&z, raw.size()));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Comes before the status check so that zlib's state is released when the throw follows too.
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

namespace {

// Deflate's bit order: fields from their least significant bit, Huffman codes
// from their most significant one.
class BitWriter {
 public:
  void Field(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) put((value >> i) & 1);
  }
  void Code(uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) put((code >> i) & 1);
  }
  // Unused high bits of a partial last byte stay zero. The buffer is moved out and the bit
  // position is not reset, so this must be the last call on a writer.
  Bytes Finish() {
    if (used_ != 0) bytes_.push_back(current_);
    return std::move(bytes_);
  }

 private:
  // Bits fill each byte from bit 0 upwards: writing 1, 0, 1 leaves `current_` at 5 with `used_` at
  // 3.
  void put(uint32_t bit) {
    current_ = static_cast<uint8_t>(current_ | bit << used_);
    if (++used_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  Bytes bytes_;
  uint8_t current_ = 0;
  int used_ = 0;
};

}  // namespace

Bytes ZlibOfZeros(uint64_t count) {
  // One dynamic-Huffman block whose codes are: length 258 "0", literal 0 "10",
  // end of block "11", and a single distance code (distance 1) "0".
  BitWriter w;
  w.Field(1, 1);   // the final block
  w.Field(2, 2);   // dynamic Huffman codes
  // The three counts are stored less their minimum: 286 - 257 = 29, 1 - 1 = 0 and 18 - 4 = 14.
  w.Field(29, 5);  // 286 literal/length codes
  w.Field(0, 5);   // 1 distance code
  w.Field(14, 4);  // 18 code-length code lengths, in their fixed order:
  // 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1; symbol 18 "0", 1 "10", 2 "11".
  for (uint32_t length : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) w.Field(length, 3);
  // The 286 + 1 code lengths: 0 -> 2, 1..255 -> 0, 256 -> 2, 257..284 -> 0,
  // 285 -> 1, distance 0 -> 1; runs of zeros by symbol 18 (11 + 7 bits).
  auto zeros = [&w](uint32_t run) {
    // `run` must lie in 11..138 for run - 11 to fit seven bits, hence the 255 zeros below are
    // split into 138 + 117.
    w.Code(0, 1);
    w.Field(run - 11, 7);
  };
  w.Code(3, 2);  // 2
  zeros(138);
  zeros(117);
  w.Code(3, 2);  // 2
  zeros(28);
  w.Code(2, 2);  // 1
  w.Code(2, 2);  // 1
  if (count > 0) {
    w.Code(2, 2);  // literal 0; then each length 258 at distance 1 copies zeros
    uint64_t left = count - 1;
    // The two bits are two codes, length 258 and distance 1. For a count of 600, one literal
    // leaves 599, two copies take 516, and the other 83 bytes follow as literals.
    for (; left >= 258; left -= 258) w.Code(0, 2);
    for (; left > 0; --left) w.Code(2, 2);
  }
  w.Code(3, 2);  // end of block
  // Adler-32 of zeros: the low sum stays at its initial 1, and the high sum gains that 1 for each
  // byte, giving count mod 65521.
  const uint32_t adler = static_cast<uint32_t>(count % 65521) << 16 | 1;
  return Concat({{0x78, 0x01}, w.Finish(), Be32(adler)});
}

Png::Png() : bytes_(pngSignature.begin(), pngSignature.end()) {}

Png& Png::Chunk(const std::string& type, const Bytes& data, bool corruptCrc) {
  ChunkWithLength(type, static_cast<uint32_t>(data.size()), data);
  // The last byte of the stream is now the low byte of this chunk's CRC, so flipping one bit there
  // spoils nothing else.
  if (corruptCrc) bytes_.back() ^= 0x01;
  return *this;
}

// `length` is written as given, while the CRC covers the type and the actual data. A false length
// therefore still comes with a CRC matching the bytes present. `type` must be four characters, as
// the CRC reads exactly four.
Png& Png::ChunkWithLength(const std::string& type, uint32_t length, const Bytes& data) {
  const Bytes lengthBytes = Be32(length);
  bytes_.insert(bytes_.end(), lengthBytes.begin(), lengthBytes.end());
  bytes_.insert(bytes_.end(), type.begin(), type.end());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib's crc32 given no buffer returns its initial value, so skip empty data.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  const Bytes crcBytes = Be32(static_cast<uint32_t>(crc));
  bytes_.insert(bytes_.end(), crcBytes.begin(), crcBytes.end());
  return *this;
}

Bytes ChunkBytes(const std::string& type, const Bytes& data) {
  Png png;
  const Bytes& stream = png.Chunk(type, data).Stream();
  return Bytes(stream.begin() + 8, stream.end());  // without the signature
}

Bytes TinyPng() {
  // The scanline is filter byte 0 and one sample, 0x7f. Stream() refers into the temporary
  // builder, and the return by value copies it before the builder is destroyed.
  return Png().Chunk("IHDR", Ihdr(1, 1, 8, 0)).Chunk("IDAT", Zlib({0, 0x7f})).End().Stream();
}

Bytes Unfiltered(const Bytes& samples, size_t rows) {
  // No rows gives an empty result without dividing by zero. Six samples in two rows become eight
  // bytes, a 0 before each three; samples left over by an uneven division are dropped.
  const size_t rowBytes = rows == 0 ? 0 : samples.size() / rows;
  Bytes out;
  for (size_t y = 0; y < rows; ++y) {
    out.push_back(0);
    out.insert(out.end(), samples.begin() + static_cast<ptrdiff_t>(y * rowBytes),
               samples.begin() + static_cast<ptrdiff_t>((y + 1) * rowBytes));
  }
  return out;
}

Bytes SimplePng(const SimpleImage& image) {
  Png png;
  png.Chunk("IHDR", Ihdr(image.width, image.height, image.bitDepth, image.colourType));
  // PNG requires PLTE before tRNS and both before IDAT, so the order of these calls matters.
  if (!image.plte.empty()) png.Chunk("PLTE", image.plte);
  if (!image.trns.empty()) png.Chunk("tRNS", image.trns);
  return png.Chunk("IDAT", Zlib(image.scanlines)).End().Stream();
}

}  // namespace zip2apng::test_support
