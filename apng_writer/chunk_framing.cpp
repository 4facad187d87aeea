#include "apng_writer/chunk_framing.h"

#include <libdeflate.h>

#include <cstring>

#include "apng_writer/messages.h"
#include "base/byte_order.h"

namespace zip2apng::apng_writer {
namespace {

constexpr uint64_t fieldLimit = uint64_t{1} << 32;  // the range of a 4-byte field

}  // namespace

void WriteBytes(base::ByteSink& sink, base::Latch& latch, std::span<const uint8_t> bytes) {
  if (latch) return;
  latch.Keep(sink.Write(bytes));
}

void WriteChunk(base::ByteSink& sink, base::Latch& latch, std::string_view type,
                std::span<const uint8_t> data) {
  if (latch) return;
  if (data.size() >= fieldLimit) {
    latch.Keep(ChunkTooLarge(type, data.size()));
    return;
  }
  std::array<uint8_t, 8> header{};
  base::StoreBe32(&header[0], static_cast<uint32_t>(data.size()));
  std::memcpy(&header[4], type.data(), 4);
  uint32_t crc = libdeflate_crc32(0, type.data(), 4);
  // libdeflate takes a null buffer (IEND's empty data) as a request for the initial value.
  if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
  std::array<uint8_t, 4> trailer{};
  base::StoreBe32(&trailer[0], crc);
  WriteBytes(sink, latch, header);
  WriteBytes(sink, latch, data);
  WriteBytes(sink, latch, trailer);
}

}  // namespace zip2apng::apng_writer
