// Bytes copied to the end of a readable page that an unreadable one follows,
// so that a kernel reading or writing one byte past them faults in every
// build: the inputs and outputs of the vector kernel tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zip2apng::test_support {

class BytesBeforeGuardPage {
 public:
  explicit BytesBeforeGuardPage(std::span<const uint8_t> bytes);
  ~BytesBeforeGuardPage();
  BytesBeforeGuardPage(const BytesBeforeGuardPage&) = delete;
  BytesBeforeGuardPage& operator=(const BytesBeforeGuardPage&) = delete;

  // Null when the pages could not be mapped.
  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  // The bytes in place, empty when the pages could not be mapped.
  std::span<const uint8_t> span() const { return {data_, data_ ? size_ : 0}; }

 private:
  size_t size_, pageBytes_, mapped_;
  uint8_t* block_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace zip2apng::test_support
