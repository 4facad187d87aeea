/*
 * Maps a block of pages, closes the last to access and copies the bytes right up against it. A
 * failed step leaves data_ null, while block_ still lets the destructor unmap.
 */
#include "tests/support/guard_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace zip2apng::test_support {

// With 4096-byte pages, 5000 bytes map three: the guard starts at 8192 and the copy at 3192.
BytesBeforeGuardPage::BytesBeforeGuardPage(std::span<const uint8_t> bytes)
    : size_(bytes.size()),
      pageBytes_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
      mapped_(pageBytes_ * (bytes.size() / pageBytes_ + 2)) {
  void* block = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  block_ = static_cast<uint8_t*>(block);
  uint8_t* guard = block_ + mapped_ - pageBytes_;
  if (mprotect(guard, pageBytes_, PROT_NONE) != 0) return;
  data_ = guard - bytes.size();
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

BytesBeforeGuardPage::~BytesBeforeGuardPage() {
  if (block_) munmap(block_, mapped_);
}

}  // namespace zip2apng::test_support
