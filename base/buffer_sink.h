// A byte sink into memory that grows as bytes come: for a caller that wants the
// whole stream in hand, to send or store it itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../base/byte_buffer.h"
#include "../base/byte_sink.h"
#include "../base/error.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// Starts empty; the bytes stay until the sink goes.
class BufferSink final : public ByteSink {
 public:
  // Appends `bytes`. Room doubles when it runs out, counted against the memory
  // budget like every ByteBuffer; when it cannot grow the write fails with
  // ErrOutOfMemory and the bytes taken so far stay as they were.
  base::Error Write(std::span<const uint8_t> bytes) override;

  // Every byte taken so far, in order; valid until the next write.
  std::span<const uint8_t> Bytes() const { return buffer_.span().first(size_); }

 private:
  ByteBuffer buffer_;
  size_t size_ = 0;
};

}  // namespace zip2apng::base
#pragma GCC visibility pop
