// One picture's zlib stream, internal to the decoder: fed from the records of
// its run of data chunks (IDAT, or fdAT after their sequence numbers) as zlib
// asks for input, and inflated into a window from which scanlines are read.
// Each chunk's fault (a wrong CRC, the file ending inside it, the run ending
// before the stream) is reported when zlib asks for that chunk's bytes, as if
// the chunks were read from the file only then.
//
// When the inflated size is known, the run's data can instead be joined and
// inflated in one call (InflateExactly) into a window that holds them all,
// about twice as fast as zlib's streaming. That is kept only when nothing about
// the run could make the streaming path answer differently: every chunk whole
// with its CRC, the stream complete and valid as zlib reads it, ending with its
// checksum exactly at the run's last data byte, and exactly the expected
// bytes. Anything else, a refused allocation included, is declined, and Begin
// then streams the run from its first chunk, so every picture and every error
// is the streaming path's.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>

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

  // Starts a new stream over `run`, which must outlive it; the window holds
  // at least `minimumWindowBytes`.
  base::Error Begin(const DataRun& run, size_t minimumWindowBytes);

  // The one-call path for the same stream, whose data inflate to exactly
  // `inflatedBytes`, in two steps, so that what the caller holds beside the
  // inflated data is allocated between them, with the window Begin would
  // allocate held: it then fails exactly where it would beside the streaming
  // path. ReserveWhole checks the run and holds a window for all the data;
  // InflateWhole joins and inflates them: true when the window holds them all
  // and the stream has ended. A false from either declines, for Begin.
  bool ReserveWhole(const DataRun& run, size_t minimumWindowBytes, size_t inflatedBytes);
  bool InflateWhole();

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

  // Once the stream has ended: the run's chunks after the one it ended in,
  // which it has not read.
  std::span<const RunChunk> Unread() const {
    return std::span<const RunChunk>(run_->chunks).subspan(next_);
  }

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
  // The window was allocated by ReserveWhole and has not been inflated into:
  // Begin drops it and allocates its own, as it would have.
  bool unusedWholeWindow_ = false;
  size_t wholeBytes_ = 0;  // what ReserveWhole's window is for
  const DataRun* run_ = nullptr;
  size_t next_ = 0;           // the run's next chunk for zlib
  bool inputEnded_ = false;   // the file ended inside the data
  bool streamEnded_ = false;  // zlib reported the end of the stream
  // zlib's first error, reported once the bytes inflated before it are used.
  base::Latch failure_;
};

}  // namespace zip2apng::image::png
