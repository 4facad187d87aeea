#include "apng_writer/levels.h"

#include <algorithm>
#include <array>

namespace zip2apng::apng_writer {

Optimisation OptimisationOfLevel(unsigned level) {
  static constexpr std::array<Optimisation, 4> byLevel = {{
      {},
      {.filter = RowFilter::MinimumSum, .deflateLevel = 4},
      {.filter = RowFilter::MinimumSum, .deflateLevel = 8},
      {.filter = RowFilter::MinimumSum, .deflateLevel = 12, .trials = true},
  }};
  return byLevel[std::min<size_t>(level, byLevel.size() - 1)];
}

}  // namespace zip2apng::apng_writer
