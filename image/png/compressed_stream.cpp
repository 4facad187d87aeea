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
// Deflate gives at most 258 bytes for a match of two 1-bit codes: a stream
// shorter than this share of the expected size cannot hold the picture.
constexpr size_t largestInflationRatio = 1032;

// The decoder's messages are fixed texts ("zlib: invalid header", "zlib: invalid
// checksum", else "flate: corrupt input before offset N"), and zlib tells a bad
// header or checksum from bad deflate data only by its text in `msg` beside
// Z_DATA_ERROR: hence zlib's texts are matched.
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

base::Error CompressedStream::Begin(const DataRun& run, size_t minimumWindowBytes) {
  if (unusedWholeWindow_) window_ = {};
  unusedWholeWindow_ = false;
  if (base::Error err = reserveStreamingWindow(minimumWindowBytes)) return err;
  const int status = zlibReady_ ? inflateReset(&zlib_) : inflateInit(&zlib_);
  if (status != Z_OK) return base::ErrOutOfMemory;
  zlibReady_ = true;
  zlib_.next_in = nullptr;
  zlib_.avail_in = 0;
  begin_ = end_ = 0;
  run_ = &run;
  next_ = 0;
  inputEnded_ = streamEnded_ = false;
  failure_ = base::Latch();
  return {};
}

bool CompressedStream::ReserveWhole(const DataRun& run, size_t minimumWindowBytes,
                                    size_t inflatedBytes) {
  size_t compressedBytes = 0;  // all within the stream in memory
  for (const RunChunk& chunk : run.chunks) {
    if (!chunk.crcMatches) return false;
    compressedBytes += chunk.payload.size();
  }
  if (compressedBytes == 0 || inflatedBytes / largestInflationRatio > compressedBytes) return false;

  // The window for all the data replaces the streaming one before the caller
  // allocates what it holds beside it, and the joined data come last. The
  // window comes first, so that it takes the memory the last picture's
  // transient buffers left, and the caller's lasting buffers fresh memory,
  // which they can ask to be backed at once.
  if (reserveStreamingWindow(minimumWindowBytes)) return false;
  if (window_.size() < inflatedBytes) {
    window_ = {};
    auto [window, windowErr] = base::ByteBuffer::ForOverwrite(inflatedBytes);
    if (windowErr) return false;
    window_ = std::move(window);
    unusedWholeWindow_ = true;
  }
  run_ = &run;
  wholeBytes_ = inflatedBytes;
  return true;
}

bool CompressedStream::InflateWhole() {
  // Every chunk of a run ReserveWhole takes carries stream bytes; one alone is
  // inflated where it lies.
  const std::vector<RunChunk>& chunks = run_->chunks;
  std::span<const uint8_t> compressed = chunks.front().payload;
  base::ByteBuffer joined;
  if (chunks.size() > 1) {
    size_t compressedBytes = 0;
    for (const RunChunk& chunk : chunks) compressedBytes += chunk.payload.size();
    auto [buffer, bufferErr] = base::ByteBuffer::ForOverwrite(compressedBytes);
    if (bufferErr) return false;
    size_t at = 0;
    for (const RunChunk& chunk : chunks) {
      std::memcpy(buffer.data() + at, chunk.payload.data(), chunk.payload.size());
      at += chunk.payload.size();
    }
    joined = std::move(buffer);
    compressed = joined.span();
  }
  if (!InflateExactly(compressed, window_.span().first(wholeBytes_))) return false;

  unusedWholeWindow_ = false;
  next_ = chunks.size();
  begin_ = 0;
  end_ = wholeBytes_;
  inputEnded_ = false;
  streamEnded_ = true;
  failure_ = base::Latch();
  return true;
}

base::Result<CompressedStream::Step> CompressedStream::fetchInput() {
  if (inputEnded_) return {Step::InputEnded, {}};
  if (next_ == run_->chunks.size()) {
    if (run_->nextTag) return {{}, UnexpectedChunk(run_->tag, *run_->nextTag)};
    inputEnded_ = true;
    return {Step::InputEnded, {}};
  }
  const RunChunk& chunk = run_->chunks[next_++];
  if (!chunk.complete)
    inputEnded_ = true;  // use what there is; the stream then runs dry
  else if (!chunk.crcMatches)
    return {{}, ErrInvalidChecksum};
  zlib_.next_in = const_cast<Bytef*>(chunk.payload.data());
  zlib_.avail_in = static_cast<uInt>(chunk.payload.size());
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
