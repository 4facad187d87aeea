#include "image/png/compressed_stream.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/checked_size.h"
#include "image/png/messages.h"

namespace zip2apng::image::png {
namespace {

constexpr size_t inflateSlackBytes = 64 * 1024;  // room to inflate beyond one row
constexpr size_t sequenceNumberBytes = 4;        // leads every fdAT chunk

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
  const uLong faultOffset = zlib.total_in > 0 ? zlib.total_in - 1 : 0;
  return base::Error::New("flate: corrupt input before offset " + std::to_string(faultOffset));
}

}  // namespace

CompressedStream::~CompressedStream() {
  if (zlibReady_) inflateEnd(&zlib_);
}

base::Error CompressedStream::Begin(ChunkReader& reader, uint32_t tag,
                                      size_t minimumWindowBytes) {
  if (window_.size() < minimumWindowBytes) {
    const std::optional<size_t> windowBytes = base::CheckedAdd(minimumWindowBytes, inflateSlackBytes);
    if (!windowBytes) return base::ErrOutOfMemory;
    auto [window, windowErr] = base::ByteBuffer::Zeroed(*windowBytes);
    if (windowErr) return windowErr;
    window_ = std::move(window);
  }
  const int status = zlibReady_ ? inflateReset(&zlib_) : inflateInit(&zlib_);
  if (status != Z_OK) return base::ErrOutOfMemory;
  zlibReady_ = true;
  zlib_.next_in = nullptr;
  zlib_.avail_in = 0;
  begin_ = end_ = 0;
  reader_ = &reader;
  tag_ = tag;
  inputEnded_ = streamEnded_ = false;
  failure_ = {};
  return {};
}

base::Error CompressedStream::fetchInput(bool& inputEnded) {
  Chunk chunk;
  if (inputEnded_ || reader_->Next(chunk)) {
    inputEnded_ = inputEnded = true;
    return {};
  }
  if (chunk.tag != tag_)
    return InvalidFormat("expected " + TagText(tag_) + ", found " + TagText(chunk.tag));
  if (!chunk.complete) inputEnded_ = true;  // use what there is; the stream then runs dry
  else if (!CrcMatches(chunk)) return ErrInvalidChecksum;
  std::span<const uint8_t> data = chunk.data;
  if (tag_ == tagFDAT) data = data.subspan(std::min(data.size(), sequenceNumberBytes));
  zlib_.next_in = const_cast<Bytef*>(data.data());
  zlib_.avail_in = static_cast<uInt>(data.size());
  return {};
}

base::Error CompressedStream::inflateMore(bool& inputEnded) {
  inputEnded = false;
  zlib_.next_out = window_.data() + end_;
  zlib_.avail_out = static_cast<uInt>(std::min<size_t>(window_.size() - end_, UINT32_MAX));
  const uInt room = zlib_.avail_out;
  const int status = inflate(&zlib_, Z_NO_FLUSH);
  end_ += room - zlib_.avail_out;
  switch (status) {
    case Z_OK: return {};
    case Z_STREAM_END: streamEnded_ = true; return {};
    case Z_BUF_ERROR: return fetchInput(inputEnded);  // no progress: zlib has no input
    default: failure_ = zlibError(status, zlib_); return {};
  }
}

base::Error CompressedStream::Need(size_t bytes) {
  while (Available() < bytes) {
    if (failure_) return failure_;
    if (streamEnded_) return ErrNotEnoughPixelData;
    // Move the partial row to the front so that zlib gets the whole free window.
    if (begin_ > 0) {
      std::memmove(window_.data(), window_.data() + begin_, Available());
      end_ -= begin_;
      begin_ = 0;
    }
    bool inputEnded = false;
    if (base::Error err = inflateMore(inputEnded)) return err;
    if (inputEnded) return ErrNotEnoughPixelData;
  }
  return {};
}

base::Error CompressedStream::ConfirmEnd() {
  if (Available() > 0) return ErrTooMuchPixelData;
  begin_ = end_ = 0;
  while (!streamEnded_) {
    if (failure_) return InvalidFormat(failure_.Text());
    bool inputEnded = false;
    if (base::Error err = inflateMore(inputEnded)) return InvalidFormat(err.Text());
    if (inputEnded) return InvalidFormat(base::ErrUnexpectedEOF.Text());
    if (Available() > 0) return ErrTooMuchPixelData;
  }
  return {};
}

}  // namespace zip2apng::image::png
