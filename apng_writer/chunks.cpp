/*
 * Builds the signature and the chunks around the image data, and frames chunks of any type. Each
 * chunk's fields are laid out in a fixed-size array and passed to WriteChunk, which adds length,
 * tag and CRC. Nothing is kept here between calls: the caller passes the same sink and latch
 * throughout, so that a failure silences what follows, and also sees to the order of the chunks.
 */
#include "apng_writer/chunks.h"

#include <array>

#include "apng_writer/messages.h"
#include "base/byte_order.h"
#include "image/colour.h"
#include "image/png/format.h"

namespace zip2apng::apng_writer {
namespace {

constexpr size_t maxPaletteColours = 256;

// A frame's size as its fcTL gives it: empty bounds count as 0.
uint32_t extentField(int64_t extent) { return extent > 0 ? static_cast<uint32_t>(extent) : 0; }

// Writes `bytes` in one write, unless a failure is latched; latches the sink's failure.
void writeBytes(base::ByteSink& sink, base::Latch& latch, std::span<const uint8_t> bytes) {
  if (latch) return;
  latch.Keep(sink.Write(bytes));
}

}  // namespace

void WriteSignature(base::ByteSink& sink, base::Latch& latch) {
  writeBytes(sink, latch, image::png::signature);
}

void WriteChunk(base::ByteSink& sink, base::Latch& latch, uint32_t tag,
                std::span<const uint8_t> data) {
  if (latch) return;
  // Checked before the header is built, because the cast below would cut a longer size down to its
  // low 32 bits.
  if (!WithinFieldLimit(data.size())) {
    latch.Keep(ChunkTooLarge(image::png::TagText(tag), data.size()));
    return;
  }
  std::array<uint8_t, image::png::chunkHeaderBytes> header{};
  base::StoreBe32(&header[0], static_cast<uint32_t>(data.size()));
  // Stored high byte first, so the tag must hold the type's first letter in its top byte.
  base::StoreBe32(&header[4], tag);
  std::array<uint8_t, image::png::chunkCrcBytes> trailer{};
  base::StoreBe32(&trailer[0], image::png::ChunkCrc(tag, data));
  // Each write looks at the latch again, so a failed header keeps the data and the CRC from
  // following.
  writeBytes(sink, latch, header);
  writeBytes(sink, latch, data);
  writeBytes(sink, latch, trailer);
}

void WriteHeader(base::ByteSink& sink, base::Latch& latch, const image::DecodedImage& first,
                 EncodingKind kind) {
  const KindFormat format = FormatOf(kind);
  std::array<uint8_t, 13> data{};
  // The size is not checked here: the caller must see that both sides are at least 1 and fit in 32
  // bits.
  base::StoreBe32(&data[0], static_cast<uint32_t>(first.bounds.Width()));
  base::StoreBe32(&data[4], static_cast<uint32_t>(first.bounds.Height()));
  data[8] = format.bitDepth;
  data[9] = static_cast<uint8_t>(format.colourType);
  // Compression, filter and interlace methods stay 0.
  WriteChunk(sink, latch, image::png::tagIHDR, data);
}

void WritePalette(base::ByteSink& sink, base::Latch& latch,
                  const std::vector<image::PaletteColour>& palette) {
  const size_t colours = palette.size();
  // PNG allows at most 256 palette entries, and the arrays below have room for just that many.
  if (colours == 0 || colours > maxPaletteColours) {
    // Unlike any other failure, this one takes the place of an earlier one.
    latch.Replace(BadPaletteLength(colours));
    return;
  }
  std::array<uint8_t, 3 * maxPaletteColours> rgb{};
  std::array<uint8_t, maxPaletteColours> alpha{};
  size_t alphaEntries = 0;  // up to and including the last colour that is not opaque
  for (size_t i = 0; i < colours; ++i) {
    // PNG keeps colour and alpha unassociated, hence the straight form.
    const image::Rgba8 colour = image::ToStraight8(palette[i]);
    rgb[3 * i] = colour.r;
    rgb[3 * i + 1] = colour.g;
    rgb[3 * i + 2] = colour.b;
    alpha[i] = colour.a;
    // If entry 2 of 200 colours is the only one not opaque, tRNS holds 3 bytes instead of 200.
    if (colour.a != 255) alphaEntries = i + 1;
  }
  WriteChunk(sink, latch, image::png::tagPLTE, std::span(rgb).first(3 * colours));
  if (alphaEntries != 0) {
    WriteChunk(sink, latch, image::png::tagTRNS, std::span(alpha).first(alphaEntries));
  }
}

void WriteAnimationControl(base::ByteSink& sink, base::Latch& latch, const Animation& animation) {
  std::array<uint8_t, 8> data{};
  base::StoreBe32(&data[0], static_cast<uint32_t>(animation.frames.size()));
  base::StoreBe32(&data[4], static_cast<uint32_t>(animation.num_plays));
  WriteChunk(sink, latch, image::png::tagACTL, data);
}

void WriteFrameControl(base::ByteSink& sink, base::Latch& latch, uint32_t& nextSequenceNumber,
                       const AnimationFrame& frame) {
  std::array<uint8_t, 26> data{};
  // The caller's counter moves on here, and it must be the one the fdAT chunks use too, since APNG
  // expects a single series without gaps across both types.
  base::StoreBe32(&data[0], nextSequenceNumber++);
  base::StoreBe32(&data[4], extentField(frame.image.bounds.Width()));
  base::StoreBe32(&data[8], extentField(frame.image.bounds.Height()));
  base::StoreBe32(&data[12], static_cast<uint32_t>(frame.x_offset));
  base::StoreBe32(&data[16], static_cast<uint32_t>(frame.y_offset));
  base::StoreBe16(&data[20], frame.delay_num);
  base::StoreBe16(&data[22], frame.delay_den);
  data[24] = frame.dispose_op;
  data[25] = frame.blend_op;
  WriteChunk(sink, latch, image::png::tagFCTL, data);
}

}  // namespace zip2apng::apng_writer
