// A byte sink takes all of the bytes it is given or fails.
#pragma once

#include <cstdint>
#include <span>

#include "platform/errors/error.h"

namespace streams {

class ByteSink {
 public:
  virtual errors::Error Write(std::span<const uint8_t> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

}  // namespace streams
