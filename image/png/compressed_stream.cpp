#include "image/png/compressed_stream.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/checked_size.h"
#include "image/png/inflate.h"
#include "image/png/messages.h"

namespace zip2apng::image::png {
namespace {

constexpr size_t inflateSlackBytes = size_t{64} * 1024;  // room to inflate beyond one row
constexpr size_t sequenceNumberBytes = 4;                // leads every fdAT chunk
// Deflate gives at most 258 bytes for a match of two 1-bit codes: a stream
// shorter than this share of the expected size cannot hold the picture.
constexpr size_t largestInflationRatio = 1032;

// The stream bytes a data chunk carries.
std::span<const uint8_t> payloadOf(const Chunk& chunk, uint32_t tag) {
  const std::span<const uint8_t> data = chunk.data;
  return tag == tagFDAT ? data.subspan(std::min(data.size(), sequenceNumberBytes)) : data;
}

base::Error zlibError(int status, const z_stream& zlib) {
  if (status == Z_NEED_DICT) return ErrZlibDictionary;
  if (status == Z_MEM_ERROR) return base::ErrOutOfMemory;
  const std::string_view message = zlib.msg ? zlib.msg : "";
  if (message == "incorrect header check" || message == "unknown compression method" ||
      message == "invalid window size")
    return ErrZlibHeader;
  if (message == "incorrect data check") return ErrZlibChecksum;
  // zlib has consumed the stream up to and including the byte in which it
  // found the fault; offsets count from the stream's first (header) byte.
  return CorruptInput(zlib.total_in > 0 ? zlib.total_in - 1 : 0);
}

}  // namespace

CompressedStream::~CompressedStream() {
  if (zlibReady_) inflateEnd(&zlib_);
}

base::Error CompressedStream::reserveStreamingWindow(size_t minimumWindowBytes) {
  if (window_.size() >= minimumWindowBytes) return {};
  const std::optional<size_t> windowBytes = base::CheckedAdd(minimumWindowBytes, inflateSlackBytes);
  if (!windowBytes) return base::ErrOutOfMemory;
  auto [window, windowErr] = base::ByteBuffer::ForOverwrite(*windowBytes);
  if (windowErr) return windowErr;
  window_ = std::move(window);
  return {};
}

base::Error CompressedStream::Begin(ChunkReader& reader, uint32_t tag, size_t minimumWindowBytes) {
  if (base::Error err = reserveStreamingWindow(minimumWindowBytes)) return err;
  const int status = zlibReady_ ? inflateReset(&zlib_) : inflateInit(&zlib_);
  if (status != Z_OK) return base::ErrOutOfMemory;
  zlibReady_ = true;
  zlib_.next_in = nullptr;
  zlib_.avail_in = 0;
  begin_ = end_ = 0;
  reader_ = &reader;
  tag_ = tag;
  inputEnded_ = streamEnded_ = false;
  failure_ = base::Latch();
  return {};
}

bool CompressedStream::BeginWhole(ChunkReader& reader, uint32_t tag, size_t minimumWindowBytes,
                                  size_t inflatedBytes,
                                  const std::function<bool()>& allocateAlongside) {
  const size_t runStart = reader.Position();
  const auto decline = [&] {
    reader.Rewind(runStart);
    return false;
  };
  // The run: its stream bytes, in how many chunks, and where the last chunk
  // carrying any ends (the streaming path reads no further once the stream
  // has ended there).
  size_t compressedBytes = 0, pieces = 0, runEnd = runStart;
  std::span<const uint8_t> lastPiece;
  for (;;) {
    auto [chunk, chunkErr] = reader.Next();
    if (chunkErr || chunk.tag != tag) break;
    if (!chunk.complete || !CrcMatches(chunk)) return decline();
    const std::span<const uint8_t> piece = payloadOf(chunk, tag);
    if (piece.empty()) continue;
    compressedBytes += piece.size();  // all within the stream in memory
    ++pieces;
    lastPiece = piece;
    runEnd = reader.Position();
  }
  if (compressedBytes == 0 || inflatedBytes / largestInflationRatio > compressedBytes)
    return decline();

  // The window for all the data replaces the streaming one, then what the
  // caller holds beside it is allocated, then the joined data. The window comes
  // first, so that it takes the memory the last picture's transient buffers
  // left, and the caller's lasting buffers fresh memory, which they can ask to
  // be backed at once. Should anything fail, no window is kept, so that Begin
  // allocates its own as it would have.
  if (reserveStreamingWindow(minimumWindowBytes)) return decline();
  const bool replaced = window_.size() < inflatedBytes;
  const auto declineWithoutWindow = [&] {
    if (replaced) window_ = {};
    return decline();
  };
  if (replaced) {
    window_ = {};
    auto [window, windowErr] = base::ByteBuffer::ForOverwrite(inflatedBytes);
    if (windowErr) return decline();
    window_ = std::move(window);
  }
  if (!allocateAlongside()) return declineWithoutWindow();
  std::span<const uint8_t> compressed = lastPiece;
  base::ByteBuffer joined;
  if (pieces > 1) {
    auto [buffer, bufferErr] = base::ByteBuffer::ForOverwrite(compressedBytes);
    if (bufferErr) return declineWithoutWindow();
    reader.Rewind(runStart);
    for (size_t at = 0; at < compressedBytes;) {
      const std::span<const uint8_t> piece = payloadOf(reader.Next().value, tag);
      std::memcpy(buffer.data() + at, piece.data(), piece.size());
      at += piece.size();
    }
    joined = std::move(buffer);
    compressed = joined.span();
  }
  if (!InflateExactly(compressed, window_.span().first(inflatedBytes)))
    return declineWithoutWindow();

  reader.Rewind(runEnd);
  reader_ = &reader;
  tag_ = tag;
  begin_ = 0;
  end_ = inflatedBytes;
  inputEnded_ = false;
  streamEnded_ = true;
  failure_ = base::Latch();
  return true;
}

base::Result<CompressedStream::Step> CompressedStream::fetchInput() {
  if (inputEnded_) return {Step::InputEnded, {}};
  auto [chunk, chunkErr] = reader_->Next();
  if (chunkErr) {
    inputEnded_ = true;
    return {Step::InputEnded, {}};
  }
  if (chunk.tag != tag_) return {{}, UnexpectedChunk(tag_, chunk.tag)};
  if (!chunk.complete)
    inputEnded_ = true;  // use what there is; the stream then runs dry
  else if (!CrcMatches(chunk))
    return {{}, ErrInvalidChecksum};
  const std::span<const uint8_t> data = payloadOf(chunk, tag_);
  zlib_.next_in = const_cast<Bytef*>(data.data());
  zlib_.avail_in = static_cast<uInt>(data.size());
  return {Step::Continue, {}};
}

base::Result<CompressedStream::Step> CompressedStream::inflateMore() {
  zlib_.next_out = window_.data() + end_;
  zlib_.avail_out = static_cast<uInt>(std::min<size_t>(window_.size() - end_, UINT32_MAX));
  const uInt room = zlib_.avail_out;
  const int status = inflate(&zlib_, Z_NO_FLUSH);
  end_ += room - zlib_.avail_out;
  switch (status) {
    case Z_OK:
      return {Step::Continue, {}};
    case Z_STREAM_END:
      streamEnded_ = true;
      return {Step::Continue, {}};
    case Z_BUF_ERROR:
      return fetchInput();  // no progress: zlib has no input
    default:
      failure_.Keep(zlibError(status, zlib_));
      return {Step::Continue, {}};
  }
}

base::Error CompressedStream::Need(size_t bytes) {
  while (Available() < bytes) {
    if (failure_) return failure_.First();
    if (streamEnded_) return ErrNotEnoughPixelData;
    // Move the partial row to the front so that zlib gets the whole free window.
    if (begin_ > 0) {
      std::memmove(window_.data(), window_.data() + begin_, Available());
      end_ -= begin_;
      begin_ = 0;
    }
    auto [step, err] = inflateMore();
    if (err) return err;
    if (step == Step::InputEnded) return ErrNotEnoughPixelData;
  }
  return {};
}

base::Error CompressedStream::ConfirmEnd() {
  if (Available() > 0) return ErrTooMuchPixelData;
  begin_ = end_ = 0;
  while (!streamEnded_) {
    if (failure_) return AtStreamEnd(failure_.First());
    auto [step, err] = inflateMore();
    if (err) return AtStreamEnd(err);
    if (step == Step::InputEnded) return ErrStreamEndCut;
    if (Available() > 0) return ErrTooMuchPixelData;
  }
  return {};
}

}  // namespace zip2apng::image::png
