#include "apng_writer/levels.h"

#include <algorithm>
#include <array>

namespace zip2apng::apng_writer {

// Measured on the five shapes of bench/make_shapes.py (bench/optimiser.sh):
// MinimumSum is within a few per cent of the best fixed filter on each and
// the best on flat art; libdeflate's levels above 6 cost four times the time
// for 3 per cent, and 12 costs ten times for 6 per cent more; the trials find
// the shapes where unfiltered rows win (a sprite on transparent pixels).
// Over blending wherever it can be costs nothing to decide; trying both ways
// doubles each frame's compression for a few per cent.
Optimisation OptimisationOfLevel(unsigned level) {
  static constexpr std::array<Optimisation, 4> byLevel = {{
      {},
      {.filter = RowFilter::MinimumSum,
       .deflateLevel = 2,
       .reduceColours = true,
       .differencing = true,
       .blend = BlendChoice::OverWherePossible,
       .mergeIdentical = true},
      {.filter = RowFilter::MinimumSum,
       .deflateLevel = 6,
       .reduceColours = true,
       .differencing = true,
       .blend = BlendChoice::Smaller,
       .mergeIdentical = true},
      {.filter = RowFilter::MinimumSum,
       .deflateLevel = 12,
       .trials = true,
       .reduceColours = true,
       .differencing = true,
       .blend = BlendChoice::Smaller,
       .mergeIdentical = true},
  }};
  return byLevel[std::min<size_t>(level, byLevel.size() - 1)];
}

}  // namespace zip2apng::apng_writer
