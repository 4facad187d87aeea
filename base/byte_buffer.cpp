#include "base/byte_buffer.h"

#include <cstdlib>
#include <optional>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "base/checked_size.h"
#include "base/memory_budget.h"

namespace zip2apng::base {
namespace {

// Backs every page of a fresh small allocation, so that the budget's next
// measure counts it as resident: one call backs the whole pages where the
// system takes the advice, and a zero written into each page backs the rest,
// and all of them where the advice is accepted but ignored, as emulators do
// (a buffer for overwriting holds nothing to keep, and a zero-filled one keeps
// its zeros; a page already backed takes the store without a fault).
void backEveryPage(uint8_t* bytes, size_t size) {
#if defined(__linux__)
  static const auto pageBytes = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
#else
  constexpr size_t pageBytes = 4096;
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const size_t head = (pageBytes - reinterpret_cast<uintptr_t>(bytes) % pageBytes) % pageBytes;
  const size_t whole = size > head ? (size - head) / pageBytes * pageBytes : 0;
  if (whole != 0) ::madvise(bytes + head, whole, MADV_POPULATE_WRITE);
#endif
  for (size_t at = 0; at < size; at += pageBytes) {
    *static_cast<volatile uint8_t*>(bytes + at) = 0;
  }
  *static_cast<volatile uint8_t*>(bytes + size - 1) = 0;
}

// From this size on a buffer's pages are left to come as they are written,
// and the budget counts the unwritten ones; a smaller one is backed at once.
constexpr size_t trackedBytes = size_t{1} << 20;

}  // namespace

void ByteBuffer::Release::operator()(uint8_t* p) const {
  if (!owned) return;
  if (tracked) ForgetBuffer(p);
  std::free(p);
}

Result<ByteBuffer> ByteBuffer::allocate(size_t size, bool zeroed, bool counted) {
  ByteBuffer b;
  if (size == 0) return {std::move(b), {}};
  if (counted) {
    if (Error err = CommitMemory(size)) return {{}, err};
  }
  auto* bytes = static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
  if (bytes == nullptr) {
    if (counted) ReleaseMemory(size);
    return {{}, ErrOutOfMemory};
  }
  const bool tracked = counted && size >= trackedBytes;
  if (tracked) {
    TrackBuffer(bytes, size);
  } else if (counted) {
    backEveryPage(bytes, size);
    ReleaseMemory(size);  // resident now, and counted as such
  }
  b.data_ = Owner(bytes, Release{true, tracked});
  b.size_ = size;
  return {std::move(b), {}};
}

Result<ByteBuffer> ByteBuffer::Zeroed(size_t size) { return allocate(size, true, true); }

Result<ByteBuffer> ByteBuffer::ForOverwrite(size_t size) { return allocate(size, false, true); }

Result<ByteBuffer> ByteBuffer::Unbacked(size_t size) { return allocate(size, false, false); }

Result<ByteBuffer> ByteBuffer::Zeroed(size_t count, size_t unitBytes) {
  const std::optional<size_t> size = CheckedMul(count, unitBytes);
  if (!size) return {{}, ErrOutOfMemory};
  return Zeroed(*size);
}

}  // namespace zip2apng::base
