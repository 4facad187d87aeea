/*
 * Allocates buffers in step with the memory budget: the size is committed before the heap is
 * asked, and the deleter, which carries that size, gives it back with the bytes.
 */
#include "base/byte_buffer.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "base/checked_size.h"
#include "base/memory_budget.h"

namespace zip2apng::base {

void ByteBuffer::Release::operator()(uint8_t* p) const {
  // Borrowed bytes were never committed, so nothing is returned for them.
  if (!owned) return;
  std::free(p);
  ReleaseMemory(bytes);
}

Result<ByteBuffer> ByteBuffer::allocate(size_t size, bool zeroed) {
  ByteBuffer b;
  if (size == 0) return {std::move(b), {}};
  if (Error err = CommitMemory(size)) return {{}, err};
  auto* bytes = static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
  if (bytes == nullptr) {
    // The commitment is undone here because no deleter exists yet to do it.
    ReleaseMemory(size);
    return {{}, ErrOutOfMemory};
  }
  b.data_ = Owner(bytes, Release{size, true});
  b.size_ = size;
  return {std::move(b), {}};
}

Result<ByteBuffer> ByteBuffer::Zeroed(size_t size) { return allocate(size, true); }

Result<ByteBuffer> ByteBuffer::ForOverwrite(size_t size) { return allocate(size, false); }

Result<ByteBuffer> ByteBuffer::Zeroed(size_t count, size_t unitBytes) {
  const std::optional<size_t> size = CheckedMul(count, unitBytes);
  if (!size) return {{}, ErrOutOfMemory};
  return Zeroed(*size);
}

}  // namespace zip2apng::base
