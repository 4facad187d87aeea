/*
 * Parses one local ZIP entry from a byte source: a fixed 30-byte header, then the name, extra and
 * data bytes whose lengths it declares. Each call starts where the last one stopped, so repeated
 * calls walk through the archive, and a failed call does not move the source back.
 */
#include "proto_apng/zip/reader.h"

#include <array>

#include "base/byte_order.h"

namespace zip2apng::zip {

constinit const base::Error ErrFormat{"zip: not a valid zip file"};

namespace {

// A little-endian cursor over the header bytes.
struct readBuf {
  // The bytes not yet read. subspan checks no bounds, so the reads must stay within the header: 4
  // + 18 + 4 + 2 + 2 = 30.
  std::span<const uint8_t> rest;

  uint16_t Uint16() {
    const uint16_t v = base::LoadLe16(rest.data());
    rest = rest.subspan(2);
    return v;
  }
  uint32_t Uint32() {
    const uint32_t v = base::LoadLe32(rest.data());
    rest = rest.subspan(4);
    return v;
  }
  void Skip(size_t n) { rest = rest.subspan(n); }
};

// A buffer of the declared size, or ErrOutOfMemory when it cannot be had.
base::Result<base::ByteBuffer> readDeclared(base::ByteSource& r, size_t size) {
  auto [buffer, bufferErr] = base::ByteBuffer::ForOverwrite(size);
  if (bufferErr) return {{}, bufferErr};
  if (base::Error err = base::ReadExactly(r, buffer.span())) return {{}, err};
  return {std::move(buffer), {}};
}

}  // namespace

base::Result<FileContent> ReadFile(base::ByteSource& r) {
  std::array<uint8_t, fileHeaderLen> header;
  if (base::Error err = base::ReadExactly(r, header)) return {{}, err};

  readBuf b{header};
  if (b.Uint32() != fileHeaderSignature) return {{}, ErrFormat};
  // Moves from offset 4 to offset 22, where the uncompressed size stands; the name and extra
  // lengths follow at 26 and 28.
  b.Skip(18);  // version, flags, method, time, date, CRC-32, compressed size
  const uint32_t size = b.Uint32();
  const uint16_t nameLen = b.Uint16();
  const uint16_t extraLen = b.Uint16();

  auto [name, nameErr] = readDeclared(r, nameLen);
  if (nameErr) return {{}, nameErr};
  if (base::Error err = r.SeekForward(extraLen)) return {{}, err};
  auto [content, contentErr] = readDeclared(r, size);
  if (contentErr) return {{}, contentErr};
  return {{std::move(name), std::move(content)}, {}};
}

}  // namespace zip2apng::zip
