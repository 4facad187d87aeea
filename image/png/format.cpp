#include "image/png/format.h"

#include <libdeflate.h>

namespace zip2apng::image::png {

std::string TagText(uint32_t tag) {
  const std::array<uint8_t, 4> bytes = TagBytes(tag);
  return std::string(bytes.begin(), bytes.end());
}

uint32_t ChunkCrc(uint32_t tag, std::span<const uint8_t> data) {
  const std::array<uint8_t, 4> tagBytes = TagBytes(tag);
  const uint32_t crc = libdeflate_crc32(0, tagBytes.data(), tagBytes.size());
  // libdeflate takes a null buffer as a request for the initial value, and an
  // empty span may hold one (IEND's data).
  return data.empty() ? crc : libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace zip2apng::image::png
