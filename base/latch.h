// base::Latch, which keeps the first failure of a sequence of steps.
#pragma once

#include <utility>

#include "base/error.h"

namespace zip2apng::base {

// Keeps the first failure of a sequence of steps: once one is kept, later
// failures are dropped and the steps behind it are expected to do nothing.
class Latch {
 public:
  // Keeps `err` when it is a failure and none is kept yet; returns the kept one.
  const Error& Keep(const Error& err) {
    if (!first_) first_ = err;
    return first_;
  }
  // Puts `err` in place of whatever is kept.
  void Replace(Error err) { first_ = std::move(err); }

  const Error& First() const { return first_; }
  explicit operator bool() const { return static_cast<bool>(first_); }

 private:
  Error first_;
};

}  // namespace zip2apng::base
