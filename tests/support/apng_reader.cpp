/*
 * Walks a byte stream chunk by chunk, copying each chunk out and checking its CRC, while every
 * well-sized fcTL opens a frame that later IDAT and fdAT data is appended to. A structural fault
 * stops the walk with a problem text and keeps what was found so far; a wrong CRC only leaves that
 * chunk's flag false. Frames are inflated after the walk, so an early return leaves their
 * scanlines empty and inflatedOk false.
 */
#include "tests/support/apng_reader.h"

#include <zlib.h>

namespace test_support {
namespace {

bool inflateAll(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  uint8_t buffer[65536];
  int rc;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (rc == Z_OK);
  // Bytes left over after the zlib stream count as failure too. A stream cut short ends the loop
  // with Z_BUF_ERROR, so it also fails here.
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

}  // namespace

uint32_t LoadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

ParsedApng ParseApng(const std::vector<uint8_t>& bytes) {
  ParsedApng png;
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png.signatureOk = bytes.size() >= 8 && std::equal(signature, signature + 8, bytes.begin());
  if (!png.signatureOk) {
    png.problem = "no PNG signature";
    return png;
  }
  size_t at = 8;
  while (at < bytes.size()) {
    if (bytes.size() - at < 12) {
      png.problem = "truncated chunk";
      return png;
    }
    const uint32_t length = LoadBe32(&bytes[at]);
    // At least 12 bytes remain after the check above, so the subtraction cannot wrap. With 20
    // bytes left, a length of up to 8 passes.
    if (bytes.size() - at - 12 < length) {
      png.problem = "truncated chunk data";
      return png;
    }
    ApngChunk chunk;
    chunk.type.assign(bytes.begin() + static_cast<ptrdiff_t>(at + 4),
                      bytes.begin() + static_cast<ptrdiff_t>(at + 8));
    chunk.data.assign(bytes.begin() + static_cast<ptrdiff_t>(at + 8),
                      bytes.begin() + static_cast<ptrdiff_t>(at + 8 + length));
    // A PNG CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the 4 extra bytes.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[at + 4], length + 4));
    chunk.crcOk = crc == LoadBe32(&bytes[at + 8 + length]);
    at += 12 + length;

    const std::vector<uint8_t>& d = chunk.data;
    if (chunk.type == "IHDR" && d.size() == 13) {
      png.width = LoadBe32(&d[0]);
      png.height = LoadBe32(&d[4]);
      png.bitDepth = d[8];
      png.colourType = d[9];
    } else if (chunk.type == "fcTL" && d.size() == 26) {
      ApngFrame f;
      f.sequence = LoadBe32(&d[0]);
      f.width = LoadBe32(&d[4]);
      f.height = LoadBe32(&d[8]);
      f.x_offset = LoadBe32(&d[12]);
      f.y_offset = LoadBe32(&d[16]);
      f.delay_num = static_cast<uint16_t>(d[20] << 8 | d[21]);
      f.delay_den = static_cast<uint16_t>(d[22] << 8 | d[23]);
      f.dispose_op = d[24];
      f.blend_op = d[25];
      png.frames.push_back(std::move(f));
    } else if (chunk.type == "IDAT" && !png.frames.empty()) {
      // Reached only after an fcTL: an IDAT before the first one is a still picture outside the
      // animation and is kept just as a chunk.
      png.frames.back().compressed.insert(png.frames.back().compressed.end(), d.begin(), d.end());
    } else if (chunk.type == "fdAT" && !png.frames.empty() && d.size() >= 4) {
      png.frames.back().compressed.insert(png.frames.back().compressed.end(), d.begin() + 4,
                                          d.end());
    }
    png.chunks.push_back(std::move(chunk));
  }
  if (png.chunks.empty() || png.chunks.back().type != "IEND") png.problem = "no IEND at the end";
  for (ApngFrame& f : png.frames) f.inflatedOk = inflateAll(f.compressed, f.scanlines);
  return png;
}

}  // namespace test_support
