/*
 * Appends each write to one contiguous buffer, replacing it with a larger one when full.
 */
#include "base/buffer_sink.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/checked_size.h"

namespace zip2apng::base {

base::Error BufferSink::Write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  const std::optional<size_t> needed = CheckedAdd(size_, bytes.size());
  if (!needed) return ErrOutOfMemory;
  if (*needed > buffer_.size()) {
    constexpr size_t smallest = 4096;
    const std::optional<size_t> doubled = CheckedMul(buffer_.size(), 2);
    // A full 4096-byte buffer given one byte grows to 8192; a first write of 10000 gets exactly
    // 10000. If doubling overflows, the needed size stands in.
    const size_t room = std::max({*needed, smallest, doubled.value_or(*needed)});
    auto [larger, err] = ByteBuffer::Zeroed(room);
    if (err) return err;
    if (size_ != 0) std::memcpy(larger.data(), buffer_.data(), size_);
    buffer_ = std::move(larger);
  }
  std::memcpy(buffer_.data() + size_, bytes.data(), bytes.size());
  size_ = *needed;
  return {};
}

}  // namespace zip2apng::base
