// One picture's zlib stream, internal to the decoder: fed from its run of
// consecutive data chunks (IDAT, or fdAT after their sequence numbers) as zlib
// asks for input, and inflated into a window from which scanlines are read.
//
// When the inflated size is known, the run's data can first be gathered and
// inflated in one call (InflateExactly) into a window that holds them all,
// about twice as fast as zlib's streaming. That is kept only when nothing about
// the run could make the streaming path answer differently: every chunk whole
// with its CRC, the stream complete and valid as zlib reads it, ending with its
// checksum exactly at the run's last data byte, and exactly the expected
// bytes. Anything else, a refused allocation included, leaves the reader at
// the run's first chunk for the streaming path, so every picture and every
// error is the streaming path's.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/byte_buffer.h"
#include "base/error.h"
#include "base/latch.h"
#include "image/png/chunks.h"

namespace zip2apng::image::png {

class CompressedStream {
 public:
  CompressedStream() = default;
  ~CompressedStream();
  CompressedStream(const CompressedStream&) = delete;
  CompressedStream& operator=(const CompressedStream&) = delete;

  // Starts a new stream whose data are the chunks of type `tag` that follow at
  // `reader`'s position; the window holds at least `minimumWindowBytes`.
  base::Error Begin(ChunkReader& reader, uint32_t tag, size_t minimumWindowBytes);

  // The one-call path for the same stream, whose data inflate to exactly
  // `inflatedBytes`: true when the window holds them all (the stream has
  // ended, and the reader stands where streaming would leave it); false when
  // declined, with the reader back at the run's first chunk, for Begin.
  // `allocateAlongside` allocates what the caller holds beside the inflated
  // data; it runs with the window Begin would allocate held, so that it fails
  // exactly where it would beside the streaming path; false from it declines.
  bool BeginWhole(ChunkReader& reader, uint32_t tag, size_t minimumWindowBytes,
                  size_t inflatedBytes, const std::function<bool()>& allocateAlongside);

  // Makes at least `bytes` inflated bytes available (no more than the window
  // holds). Running out of data gives "not enough pixel data"; the errors of
  // zlib and of the data chunks pass through.
  base::Error Need(size_t bytes);
  const uint8_t* Data() const { return window_.data() + begin_; }
  size_t Available() const { return end_ - begin_; }
  void Consume(size_t bytes) { begin_ += bytes; }

  // After the last scanline: confirms that the stream ends here. Inflated
  // bytes beyond give "too much pixel data"; any other error met on the way
  // gets the "apng: invalid format: " prefix.
  base::Error ConfirmEnd();

 private:
  // Where one inflate call left the stream.
  enum class Step : uint8_t { Continue, InputEnded };
  // One inflate call into the window's free space, fetching the next data
  // chunk when zlib has no input left; InputEnded when the stream's data ran
  // out.
  base::Result<Step> inflateMore();
  base::Result<Step> fetchInput();
  // The window Begin needs: one of at least `minimumWindowBytes`, with room
  // to inflate beyond them when a new one is allocated.
  base::Error reserveStreamingWindow(size_t minimumWindowBytes);

  z_stream zlib_{};
  bool zlibReady_ = false;
  // Only the inflated bytes [begin_, end_) are read; the rest is not zeroed.
  base::ByteBuffer window_;
  size_t begin_ = 0, end_ = 0;
  ChunkReader* reader_ = nullptr;
  uint32_t tag_ = 0;
  bool inputEnded_ = false;   // the file ended inside the data
  bool streamEnded_ = false;  // zlib reported the end of the stream
  // zlib's first error, reported once the bytes inflated before it are used.
  base::Latch failure_;
};

}  // namespace zip2apng::image::png
