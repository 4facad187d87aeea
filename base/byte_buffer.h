// A heap byte buffer allocated once at its final size, zero-filled without
// touching the pages (calloc), so a huge declared size costs nothing until it is
// filled, and a size that cannot be had is reported instead of aborting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace zip2apng::base {

class ByteBuffer {
 public:
  ByteBuffer() = default;

  // A zero-filled buffer of `size` bytes; Ok() is false when the memory could
  // not be had (a request for 0 bytes always succeeds).
  static ByteBuffer Zeroed(size_t size) {
    ByteBuffer b;
    if (size == 0) return b;
    b.data_.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
    if (b.data_)
      b.size_ = size;
    else
      b.failed_ = true;
    return b;
  }

  bool Failed() const { return failed_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  std::span<uint8_t> span() { return {data_.get(), size_}; }
  std::span<const uint8_t> span() const { return {data_.get(), size_}; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], FreeDeleter> data_;
  size_t size_ = 0;
  bool failed_ = false;
};

}  // namespace zip2apng::base
