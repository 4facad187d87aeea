// A byte sink takes all of the bytes it is given or fails.
#pragma once

#include <cstdint>
#include <span>

#include "../base/error.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::base {

// Where a stream of bytes goes. The writer calls Write with each piece in
// order, on the thread that called it, and stops at the first failure.
class ByteSink {
 public:
  // Takes all of `bytes` (possibly none) and returns the empty error, or takes
  // what it can and returns its failure, whose text the caller hands on
  // unchanged. The bytes are valid only during the call.
  virtual base::Error Write(std::span<const uint8_t> bytes) = 0;

 protected:
  // Not deleted through a ByteSink: each sink is owned as what it is.
  ~ByteSink() = default;
};

}  // namespace zip2apng::base
#pragma GCC visibility pop
