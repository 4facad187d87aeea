/*
 * Serialises entries by appending little-endian fields to one growing byte vector, so a position
 * in the archive is simply the vector's size at that moment. Local entries go out first while
 * their offsets are noted, and the central directory then points back at them. Both kinds of
 * header take size and CRC-32 from the same helpers, so an entry's overrides appear alike in each.
 * The data bytes themselves are written unaltered.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

#include "tests/support/run_binary.h"

namespace zip2apng::test_support {
namespace {

// Low byte first, and bits above the sixteenth are dropped.
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

uint32_t crcOf(const ZipEntry& e) {
  // Tests for presence, not value, so an override of 0 is still written.
  if (e.crc) return *e.crc;
  return static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
}

uint32_t sizeOf(const ZipEntry& e) {
  return e.declaredSize.value_or(static_cast<uint32_t>(e.data.size()));
}

void appendLocalEntry(std::vector<uint8_t>& out, const ZipEntry& e) {
  put32(out, 0x04034b50);
  put16(out, 10);    // version needed
  put16(out, 0);     // flags
  put16(out, 0);     // stored
  put16(out, 0);     // time
  put16(out, 0x21);  // date: 1980-01-01
  put32(out, crcOf(e));
  // Stored data is not compressed, so both sizes are equal.
  put32(out, sizeOf(e));  // compressed
  put32(out, sizeOf(e));  // uncompressed
  put16(out, static_cast<uint32_t>(e.name.size()));
  put16(out, e.extraBytes);
  out.insert(out.end(), e.name.begin(), e.name.end());
  out.insert(out.end(), e.extraBytes, 0xEE);
  out.insert(out.end(), e.data.begin(), e.data.end());
}

}  // namespace

std::vector<uint8_t> LocalEntry(const ZipEntry& entry) {
  std::vector<uint8_t> out;
  appendLocalEntry(out, entry);
  return out;
}

std::vector<uint8_t> LocalEntries(const std::vector<ZipEntry>& entries) {
  std::vector<uint8_t> out;
  for (const ZipEntry& e : entries) appendLocalEntry(out, e);
  return out;
}

std::vector<uint8_t> StoredZip(const std::vector<ZipEntry>& entries) {
  std::vector<uint8_t> out;
  std::vector<uint32_t> offsets;
  for (const ZipEntry& e : entries) {
    // Taken before the append, so it marks the entry's header and not its end.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    appendLocalEntry(out, e);
  }
  const uint32_t directoryStart = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    put32(out, 0x02014b50);
    put16(out, 20);  // made by
    put16(out, 10);  // needed
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crcOf(e));
    put32(out, sizeOf(e));
    put32(out, sizeOf(e));
    put16(out, static_cast<uint32_t>(e.name.size()));
    // The directory declares no extra field even when the local header has one, so the data's
    // position follows from the local header's own lengths.
    put16(out, 0);  // extra
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offsets[i]);
    out.insert(out.end(), e.name.begin(), e.name.end());
  }
  // Measured before the end record is appended, which must not count towards it.
  const uint32_t directorySize = static_cast<uint32_t>(out.size()) - directoryStart;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk, then in total; the same for a single-disk archive.
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, directorySize);
  put32(out, directoryStart);
  put16(out, 0);
  return out;
}

std::filesystem::path InputArchivePath(const std::filesystem::path& dir) {
  return dir / inputArchiveName;
}

void WriteInputArchive(const std::filesystem::path& dir, const std::vector<uint8_t>& archive) {
  WriteWholeFile(InputArchivePath(dir), archive);
}

}  // namespace zip2apng::test_support
