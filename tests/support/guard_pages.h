// Bytes that end where a page without access begins, for kernel tests: a
// vector step that reads or writes one byte past its row faults in every
// build, the sanitizers' or not.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace zip2apng::test_support {

class BytesBeforeGuardPage {
 public:
  // `contents` copied to the end of the readable pages.
  explicit BytesBeforeGuardPage(std::span<const uint8_t> contents)
      : pageBytes_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
        mapped_(pageBytes_ * (contents.size() / pageBytes_ + 2)),
        bytes_(contents.size()) {
    void* block =
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    block_ = static_cast<uint8_t*>(block);
    uint8_t* guard = block_ + mapped_ - pageBytes_;
    if (mprotect(guard, pageBytes_, PROT_NONE) != 0) return;
    data_ = guard - bytes_;
    if (bytes_ != 0) std::memcpy(data_, contents.data(), bytes_);
  }
  ~BytesBeforeGuardPage() {
    if (block_ != nullptr) munmap(block_, mapped_);
  }
  BytesBeforeGuardPage(const BytesBeforeGuardPage&) = delete;
  BytesBeforeGuardPage& operator=(const BytesBeforeGuardPage&) = delete;

  // Null when the pages could not be mapped.
  uint8_t* data() const { return data_; }
  std::span<const uint8_t> span() const { return {data_, data_ != nullptr ? bytes_ : 0}; }

 private:
  size_t pageBytes_, mapped_, bytes_;
  uint8_t* block_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace zip2apng::test_support
