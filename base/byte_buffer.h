// A heap byte buffer allocated once at its final size, zero-filled without
// touching the pages (calloc) or left as it comes for one about to be filled
// (malloc): a size that would take the run past its memory budget is refused
// before any of it is touched, and one that cannot be had is reported instead
// of aborting. While it lives, a buffer's pages count against the budget,
// written or not (base/memory_budget.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "../base/error.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// Bytes owned by the buffer (Zeroed, ForOverwrite) or borrowed from the caller
// (Borrowed).
// A buffer moves and cannot be copied; an owned buffer's bytes are freed when
// it goes.
class ByteBuffer {
 public:
  // An empty buffer: no bytes, data() is null.
  ByteBuffer() = default;

  // A zero-filled buffer of `size` bytes, or ErrOutOfMemory when the memory
  // cannot be had or would take the run past its budget (a request for 0 bytes
  // always succeeds).
  static Result<ByteBuffer> Zeroed(size_t size);

  // `count` zero-filled units of `unitBytes` each; ErrOutOfMemory also when
  // the product does not fit in size_t.
  static Result<ByteBuffer> Zeroed(size_t count, size_t unitBytes);

  // A buffer of `size` bytes whose values are unspecified, for one that is
  // filled before any byte of it is read: it spares the zeroing that reused
  // heap memory would get. Fails as Zeroed does.
  static Result<ByteBuffer> ForOverwrite(size_t size);

  // Room of `size` bytes for overwriting that is neither backed nor counted:
  // its pages come as they are written. For output of which only a part is
  // written (a compressor's, sized for the worst case), whose writer commits
  // what it lets be written and gives it back once written. ErrOutOfMemory
  // when the room cannot be had.
  static Result<ByteBuffer> Unbacked(size_t size);

  // A view of the caller's `bytes`, nothing copied: they are neither freed
  // nor counted against the budget, and must outlive the buffer and whatever
  // it is moved into. So a picture can be made of pixels the caller already
  // holds (a Plane's bytes), const ones too: the writer only reads them. The
  // buffer's non-const accessors write to the caller's bytes, and must not be
  // used to write when those bytes are const.
  static ByteBuffer Borrowed(std::span<const uint8_t> bytes) {
    ByteBuffer b;
    if (bytes.empty()) return b;
    b.data_ = Owner(const_cast<uint8_t*>(bytes.data()), Release{false, false});
    b.size_ = bytes.size();
    return b;
  }

  // The bytes' count, whether there are none, where they start (null when
  // empty), all of them as a span, and byte i (i < size(), unchecked).
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  std::span<uint8_t> span() { return {data_.get(), size_}; }
  std::span<const uint8_t> span() const { return {data_.get(), size_}; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }

 private:
  // Frees a buffer's bytes, and ends the budget's tracking of a large one; a
  // borrowed buffer's bytes are the caller's and stay.
  struct Release {
    bool owned;
    bool tracked;
    void operator()(uint8_t* p) const;
  };
  using Owner = std::unique_ptr<uint8_t[], Release>;
  // `size` owned bytes, zero-filled when `zeroed`, counted by the budget when `counted`.
  static Result<ByteBuffer> allocate(size_t size, bool zeroed, bool counted);
  Owner data_;
  size_t size_ = 0;
};

}  // namespace zip2apng::base
#pragma GCC visibility pop
