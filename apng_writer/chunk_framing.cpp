/*
 * Turns tagged data into a PNG chunk on the sink, with every write passing through WriteBytes,
 * which checks the latch first; a failed header write therefore also stops the data and the CRC.
 */
#include "apng_writer/chunk_framing.h"

#include <array>

#include "apng_writer/messages.h"
#include "base/byte_order.h"
#include "image/png/format.h"

namespace zip2apng::apng_writer {
namespace {

constexpr uint64_t fieldLimit = uint64_t{1} << 32;  // the range of a 4-byte field

}  // namespace

void WriteBytes(base::ByteSink& sink, base::Latch& latch, std::span<const uint8_t> bytes) {
  if (latch) return;
  latch.Keep(sink.Write(bytes));
}

void WriteChunk(base::ByteSink& sink, base::Latch& latch, uint32_t tag,
                std::span<const uint8_t> data) {
  if (latch) return;
  if (data.size() >= fieldLimit) {
    latch.Keep(ChunkTooLarge(image::png::TagText(tag), data.size()));
    return;
  }
  std::array<uint8_t, image::png::chunkHeaderBytes> header{};
  // The length counts the data alone: an IEND has length 0, yet still gets its type and CRC, 12
  // bytes in all.
  base::StoreBe32(&header[0], static_cast<uint32_t>(data.size()));
  base::StoreBe32(&header[4], tag);
  std::array<uint8_t, image::png::chunkCrcBytes> trailer{};
  base::StoreBe32(&trailer[0], image::png::ChunkCrc(tag, data));
  WriteBytes(sink, latch, header);
  WriteBytes(sink, latch, data);
  WriteBytes(sink, latch, trailer);
}

}  // namespace zip2apng::apng_writer
