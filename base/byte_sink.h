// A byte sink takes all of the bytes it is given or fails.
#pragma once

#include <cstdint>
#include <span>

#include "../base/error.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::base {

class ByteSink {
 public:
  virtual base::Error Write(std::span<const uint8_t> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

}  // namespace zip2apng::base
#pragma GCC visibility pop
