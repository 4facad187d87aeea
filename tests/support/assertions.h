// Assertions on error values that show the error's text when they fail.
#pragma once

#include <gtest/gtest.h>

#include "base/error.h"

namespace zip2apng::test_support {

// Success when `err` is empty; otherwise a failure that carries its text.
inline ::testing::AssertionResult Succeeded(const base::Error& err) {
  if (!err) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with \"" << err.Text() << "\"";
}

}  // namespace zip2apng::test_support
