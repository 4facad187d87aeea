/*
 * Encodes a whole animation as one PNG stream. EncodeAnimation checks the frame count, the canvas
 * size and any indexed frames before the first write, picks one kind for all frames, and then
 * writes the chunks in stream order. Image data passes from WriteFrameData through ChunkBuffer,
 * which gathers it into pieces, to DataChunkSink, which makes each piece a chunk. The steps share
 * an EncoderState: its latch turns writes after a failure into nothing, and its sequence number
 * counts fcTL and fdAT chunks together.
 */
#include "apng_writer/chunk_stream.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "apng_writer/apng_writer.h"
#include "apng_writer/messages.h"
#include "base/byte_order.h"
#include "base/keyed_table.h"
#include "image/colour.h"

namespace zip2apng::apng_writer {
namespace {

using image::DecodedImage;
using image::PixelLayout;

constexpr std::array<uint8_t, 8> pngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t fieldLimit = uint64_t{1} << 32;  // the range of a 4-byte field
constexpr size_t maxPaletteColours = 256;

// A frame's size as its fcTL gives it: empty bounds count as 0.
uint32_t extentField(int64_t extent) { return extent > 0 ? static_cast<uint32_t>(extent) : 0; }

// An indexed stream can only carry Paletted frames whose indices fit its depth.
// Checked for every frame before the first byte is written, so the sink gets
// nothing rather than a stream that breaks off.
base::Error checkIndexedFrames(const Animation& animation, EncodingKind kind) {
  const unsigned depth = FormatOf(kind).bitDepth;
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    const DecodedImage& image = animation.frames[i].image;
    if (image.layout != PixelLayout::Paletted) return FrameNotPaletted(i);
    // An 8-bit depth takes any uint8_t index, so only the shallower depths need their pixels
    // scanned.
    if (depth == 8 || image.bounds.Empty()) continue;
    const size_t width = static_cast<size_t>(image.bounds.Width());
    const size_t height = static_cast<size_t>(image.bounds.Height());
    uint8_t largest = 0;
    for (size_t r = 0; r < height; ++r) {
      const uint8_t* indices = image.pixels.Row(r);
      for (size_t c = 0; c < width; ++c) largest = std::max(largest, indices[c]);
    }
    // At depth 2 the limit is 4: index 3 passes, and index 4 is refused because it does not fit in
    // two bits.
    if (largest >= (1u << depth)) return IndexBeyondDepth(i, largest, depth);
  }
  return {};
}

void writeBytes(EncoderState& state, std::span<const uint8_t> bytes) {
  if (state.latch) return;
  state.latch.Keep(state.sink.Write(bytes));
}

void writeHeader(EncoderState& state) {
  const DecodedImage& first = state.animation.frames[0].image;
  const KindFormat format = FormatOf(state.kind);
  std::array<uint8_t, 13> data{};
  // The casts lose nothing, as EncodeAnimation has already refused sides outside 1 to 2^32 - 1.
  base::StoreBe32(&data[0], static_cast<uint32_t>(first.bounds.Width()));
  base::StoreBe32(&data[4], static_cast<uint32_t>(first.bounds.Height()));
  data[8] = format.bitDepth;
  data[9] = format.colourType;
  // Compression, filter and interlace methods stay 0.
  WriteChunk(state, "IHDR", data);
}

void writePalette(EncoderState& state) {
  const std::vector<image::PaletteColour>& palette = state.animation.frames[0].image.palette;
  const size_t colours = palette.size();
  if (colours == 0 || colours > maxPaletteColours) {
    // Unlike any other failure, this one takes the place of an earlier one.
    state.latch.Replace(BadPaletteLength(colours));
    return;
  }
  std::array<uint8_t, 3 * maxPaletteColours> rgb{};
  std::array<uint8_t, maxPaletteColours> alpha{};
  size_t alphaEntries = 0;  // up to and including the last colour that is not opaque
  for (size_t i = 0; i < colours; ++i) {
    const image::Rgba8 colour = image::ToStraight8(palette[i]);
    rgb[3 * i] = colour.r;
    rgb[3 * i + 1] = colour.g;
    rgb[3 * i + 2] = colour.b;
    alpha[i] = colour.a;
    // Lets tRNS end early, since PNG takes palette entries beyond its end as opaque. Alphas 255,
    // 0, 255, 255 give alphaEntries 2, so tRNS holds 255 and 0; with opaque colours alone it stays
    // 0 and no tRNS is written.
    if (colour.a != 255) alphaEntries = i + 1;
  }
  // PNG requires PLTE to come before tRNS.
  WriteChunk(state, "PLTE", std::span(rgb).first(3 * colours));
  if (alphaEntries != 0) WriteChunk(state, "tRNS", std::span(alpha).first(alphaEntries));
}

void writeAnimationControl(EncoderState& state) {
  std::array<uint8_t, 8> data{};
  base::StoreBe32(&data[0], static_cast<uint32_t>(state.animation.frames.size()));
  // A play count of 0 means endless looping in APNG and is written as it stands.
  base::StoreBe32(&data[4], static_cast<uint32_t>(state.animation.num_plays));
  WriteChunk(state, "acTL", data);
}

void writeFrameControl(EncoderState& state, const AnimationFrame& frame) {
  std::array<uint8_t, 26> data{};
  // APNG numbers fcTL and fdAT chunks in a single series, so both draw on this counter. With three
  // frames of one data chunk each, the fcTLs get 0, 1 and 3 and the fdATs 2 and 4; the first
  // frame's IDAT takes none.
  base::StoreBe32(&data[0], state.nextSequenceNumber++);
  base::StoreBe32(&data[4], extentField(frame.image.bounds.Width()));
  base::StoreBe32(&data[8], extentField(frame.image.bounds.Height()));
  base::StoreBe32(&data[12], static_cast<uint32_t>(frame.x_offset));
  base::StoreBe32(&data[16], static_cast<uint32_t>(frame.y_offset));
  base::StoreBe16(&data[20], frame.delay_num);
  base::StoreBe16(&data[22], frame.delay_den);
  data[24] = frame.dispose_op;
  data[25] = frame.blend_op;
  WriteChunk(state, "fcTL", data);
}

void writeFrameData(EncoderState& state, const AnimationFrame& frame, DataChunkType type) {
  // The sink reads this on every write, so it must be set before the buffer hands anything on. The
  // buffer must also be flushed before it changes, or one frame's tail would go out as the other
  // type.
  state.dataChunkType = type;
  if (state.latch) return;
  if (state.chunkBuffer)
    state.chunkBuffer->Reset();
  else
    state.chunkBuffer.emplace(state.dataChunkSink);
  if (auto err = WriteFrameData(*state.chunkBuffer, frame.image, state.kind, state.frameData)) {
    // A failure of the chunk sink is latched already; this keeps the first one.
    state.latch.Keep(err);
    return;
  }
  // Write holds back the last bytes of a frame; without this flush they would miss their place
  // before the next fcTL.
  state.latch.Keep(state.chunkBuffer->Flush());
}

}  // namespace

// Takes the kind from the first frame's layout, because the one IHDR speaks for the whole stream.
// Needs at least one frame, which EncodeAnimation has made sure of. A palette of 0 or more than
// 256 colours still gets a kind here and is refused by writePalette.
EncodingKind ChooseEncodingKind(const Animation& animation) {
  const DecodedImage& first = animation.frames[0].image;
  if (first.layout == PixelLayout::Paletted) {
    const size_t colours = first.palette.size();
    // Picks the smallest depth that can number every colour: 3 colours take 2 bits, while 5 take
    // 4, since PNG has no 3-bit depth.
    if (colours <= 2) return EncodingKind::Indexed1;
    if (colours <= 4) return EncodingKind::Indexed2;
    if (colours <= 16) return EncodingKind::Indexed4;
    return EncodingKind::Indexed8;
  }
  struct LayoutKinds {
    PixelLayout key;
    EncodingKind opaque, withAlpha;
  };
  using enum EncodingKind;
  // The Paletted row is never used (handled above).
  constexpr LayoutKinds byLayout[] = {
      {PixelLayout::Gray8, Greyscale8, Greyscale8},
      {PixelLayout::Gray16, Greyscale16, Greyscale16},
      {PixelLayout::Rgba8Premul, Truecolour8, TruecolourAlpha8},
      {PixelLayout::Rgba8Straight, Truecolour8, TruecolourAlpha8},
      {PixelLayout::Rgba16Premul, Truecolour16, TruecolourAlpha16},
      {PixelLayout::Rgba16Straight, Truecolour16, TruecolourAlpha16},
      {PixelLayout::Paletted, Indexed8, Indexed8},
      {PixelLayout::YCbCr, Truecolour16, TruecolourAlpha16},
      {PixelLayout::Cmyk, Truecolour16, TruecolourAlpha16},
  };
  // The lookup below uses the layout's numeric value as the row number, so the rows must stay in
  // the enum's order.
  static_assert(base::KeyedInOrder(byLayout, PixelLayout::Cmyk));
  const LayoutKinds kinds = byLayout[static_cast<size_t>(first.layout)];
  // Equal kinds leave nothing to decide, so greyscale skips the scan for opacity.
  if (kinds.opaque == kinds.withAlpha) return kinds.opaque;
  for (const AnimationFrame& frame : animation.frames) {
    // A single frame that is not opaque gives the whole stream an alpha channel.
    if (!image::IsOpaque(frame.image)) return kinds.withAlpha;
  }
  return kinds.opaque;
}

// `type` must be four characters, as they are copied and summed by a fixed count of 4. The length
// counts the data alone while the CRC covers type and data, so IEND goes out with length 0 and the
// CRC of its type.
void WriteChunk(EncoderState& state, std::string_view type, std::span<const uint8_t> data) {
  if (state.latch) return;
  // A size of exactly 2^32 would wrap to 0 in the length field.
  if (data.size() >= fieldLimit) {
    state.latch.Keep(ChunkTooLarge(type, data.size()));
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
  writeBytes(state, header);
  writeBytes(state, data);
  writeBytes(state, trailer);
}

// Returns the stream's latched failure, not just this write's own, so that the chunk buffer also
// stops for one that arose elsewhere in the stream.
base::Error DataChunkSink::Write(std::span<const uint8_t> piece) {
  if (state_.dataChunkType == DataChunkType::IDAT) {
    WriteChunk(state_, "IDAT", piece);
  } else {
    const uint32_t sequenceNumber = state_.nextSequenceNumber++;
    const size_t blockBytes = 4 + piece.size();  // a span's size stays far below the wrap
    // Number and piece must lie side by side to go out as one chunk's data. A 40000-byte piece
    // needs a block of 40004 bytes; pieces up to the capacity share one of 32772.
    if (fdatBlock_.size() < blockBytes) {
      auto [block, blockErr] =
          base::ByteBuffer::Zeroed(std::max(blockBytes, 4 + ChunkBuffer::capacityBytes));
      fdatBlock_ = std::move(block);
      state_.latch.Keep(blockErr);
    }
    if (!state_.latch) {
      base::StoreBe32(fdatBlock_.data(), sequenceNumber);
      if (!piece.empty()) std::memcpy(fdatBlock_.data() + 4, piece.data(), piece.size());
      WriteChunk(state_, "fdAT", fdatBlock_.span().first(blockBytes));
    }
  }
  return state_.latch.First();
}

base::Error ChunkBuffer::handOn(std::span<const uint8_t> bytes) {
  // The failure is kept in the buffer as well, so later calls of Write and Flush return it without
  // touching the output.
  return failure_.Keep(output_.Write(bytes));
}

base::Error ChunkBuffer::Write(std::span<const uint8_t> piece) {
  if (failure_) return failure_.First();
  while (piece.size() > capacityBytes - heldBytes_) {
    if (heldBytes_ == 0) {
      // Nothing to join it to: the whole rest becomes one chunk.
      if (auto err = handOn(piece)) return err;
      return {};
    }
    // A buffer left exactly full gives 0 here: nothing is copied, the held 32768 bytes go out, and
    // the piece is then measured against an empty buffer.
    const size_t taken = capacityBytes - heldBytes_;
    std::memcpy(held_.data() + heldBytes_, piece.data(), taken);
    piece = piece.subspan(taken);
    heldBytes_ = 0;
    if (auto err = handOn(held_)) return err;
  }
  // A buffer this fills exactly waits for more bytes or the flush.
  if (piece.empty()) return {};
  std::memcpy(held_.data() + heldBytes_, piece.data(), piece.size());
  heldBytes_ += piece.size();
  return {};
}

base::Error ChunkBuffer::Flush() {
  if (failure_) return failure_.First();
  if (heldBytes_ == 0) return {};
  // Saved before the reset; only the count is cleared, so the held bytes are still there to hand
  // on.
  const size_t bytes = heldBytes_;
  heldBytes_ = 0;
  return handOn(std::span(held_).first(bytes));
}

base::Error EncodeAnimation(base::ByteSink& sink, const Animation& animation) {
  // Comes first because everything below reads frames[0].
  if (animation.frames.empty()) return ErrNoFrames;
  const image::Bounds& firstBounds = animation.frames[0].image.bounds;
  const int64_t width = firstBounds.Width();
  const int64_t height = firstBounds.Height();
  // Sides below 1 are caught first, so the casts to unsigned see positive values only. This is the
  // canvas size; later frames' sizes go through extentField instead.
  if (width < 1 || height < 1 || static_cast<uint64_t>(width) >= fieldLimit ||
      static_cast<uint64_t>(height) >= fieldLimit) {
    return InvalidImageSize(width, height);
  }

  EncoderState state(sink, animation);
  state.kind = ChooseEncodingKind(animation);
  if (IsIndexed(state.kind)) {
    if (auto err = checkIndexedFrames(animation, state.kind)) return err;
  }

  writeBytes(state, pngSignature);
  writeHeader(state);
  if (IsIndexed(state.kind)) writePalette(state);
  // Without an acTL, decoders take the stream as a still PNG, which suits a single frame.
  if (animation.frames.size() > 1) writeAnimationControl(state);
  // The loop needs no check of its own: once the latch holds a failure, the remaining calls write
  // nothing and the last line returns it.
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    writeFrameControl(state, animation.frames[i]);
    writeFrameData(state, animation.frames[i], i == 0 ? DataChunkType::IDAT : DataChunkType::fdAT);
  }
  WriteChunk(state, "IEND", {});
  return state.latch.First();
}

}  // namespace zip2apng::apng_writer
