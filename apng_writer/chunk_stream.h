// The chunk stream around the frames' image data: the pieces EncodeAnimation is
// made of, declared for the tests that drive them one by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "apng_writer/animation.h"
#include "apng_writer/frame_data.h"
#include "base/error.h"
#include "base/byte_buffer.h"
#include "base/byte_sink.h"

namespace zip2apng::apng_writer {

// The kind of the whole stream, from the first frame's layout (its palette
// length when Paletted) and, for colour layouts, the opacity of every frame.
EncodingKind ChooseEncodingKind(const Animation& animation);

enum class DataChunkType : uint8_t { IDAT, fdAT };

struct EncoderState;

// Turns each piece into one data chunk: IDAT, or fdAT behind the next sequence
// number. Fails with the latched error, taking nothing, once one is latched.
class DataChunkSink final : public base::ByteSink {
 public:
  explicit DataChunkSink(EncoderState& state) : state_(state) {}
  base::Error Write(std::span<const uint8_t> piece) override;

 private:
  EncoderState& state_;
  base::ByteBuffer fdatBlock_;  // sequence number and piece, one write's data
};

// Collects compressed bytes into data chunks of exactly 32768 bytes; a piece
// written into an empty buffer that is longer than that passes on whole. Keeps
// the first failure of its output and fails every later write with it.
class ChunkBuffer final : public base::ByteSink {
 public:
  static constexpr size_t capacityBytes = 32768;

  explicit ChunkBuffer(base::ByteSink& output) : output_(output) {}
  base::Error Write(std::span<const uint8_t> piece) override;
  // Hands on what is held, if anything: no empty chunk is ever made.
  base::Error Flush();
  // Empties the buffer for the next frame.
  void Reset() { heldBytes_ = 0; }

 private:
  base::Error handOn(std::span<const uint8_t> bytes);

  base::ByteSink& output_;
  base::Latch failure_;
  size_t heldBytes_ = 0;
  std::array<uint8_t, capacityBytes> held_;
};

// Everything one call of EncodeAnimation needs; it lives for that call only.
struct EncoderState {
  EncoderState(base::ByteSink& sink, const Animation& animation)
      : sink(sink), animation(animation) {}

  base::ByteSink& sink;
  const Animation& animation;
  EncodingKind kind = EncodingKind::Greyscale8;
  DataChunkType dataChunkType = DataChunkType::IDAT;
  uint32_t nextSequenceNumber = 0;
  // The first failure; once kept nothing more reaches the sink.
  base::Latch latch;
  DataChunkSink dataChunkSink{*this};
  std::optional<ChunkBuffer> chunkBuffer;  // made for the first frame's data
  FrameDataState frameData;
};

// Frames one chunk of the four-letter `type` and writes it in three writes:
// header, data, CRC-32 trailer. Does nothing once an error is latched and
// latches the first failure.
void WriteChunk(EncoderState& state, std::string_view type, std::span<const uint8_t> data);

}  // namespace zip2apng::apng_writer
