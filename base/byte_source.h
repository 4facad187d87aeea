// A byte source that can be read and moved forward relative to its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

// Not installed, but exported from a shared build: the converter's archive
// reader and decoders take these from the shared base library.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// End of the stream with no byte read.
extern const Error ErrEOF;
// The stream ended part way through a read that needed more bytes.
extern const Error ErrUnexpectedEOF;

// What one read gave: `count` bytes, and beside them base::ErrEOF at the end of
// the stream or the stream's own error. A read may give bytes and an error at once.
struct ReadOutcome {
  size_t count = 0;
  base::Error err;
};

class ByteSource {
 public:
  // Fills part of `buffer`.
  virtual ReadOutcome Read(std::span<uint8_t> buffer) = 0;
  // Moves forward by `count` bytes; moving past the end is not an error here.
  virtual base::Error SeekForward(uint64_t count) = 0;

 protected:
  ~ByteSource() = default;
};

// Reads exactly buffer.size() bytes. All of them arrived: success, whatever else
// the source said. None: the source's condition (base::ErrEOF at the end). Some:
// base::ErrUnexpectedEOF at the end, else the source's error. An empty buffer
// succeeds without touching the source.
base::Error ReadExactly(ByteSource& source, std::span<uint8_t> buffer);

}  // namespace zip2apng::base
#pragma GCC visibility pop
