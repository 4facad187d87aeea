#include "apng_writer/levels.h"

#include <algorithm>
#include <array>

namespace zip2apng::apng_writer {

// Measured on the five shapes of bench/make_shapes.py (bench/optimiser.sh):
// MinimumSum is within a few per cent of the best fixed filter on each and
// the best on flat art, but None beats it by a tenth on a sprite over
// transparent pixels, and Sub by a few per cent on photographs under a soft
// alpha; trying each at a fast level on a quarter of the rows finds them for
// a fifth of the time. libdeflate's level 7 costs a third more than level 6
// for 2 to 5 per cent (a sixth on frames with gradients of alpha), level 10
// three times for 7 to 10 per cent, 12 six times for one or two per cent
// more. Over blending wherever it can be costs nothing to decide; the trials
// find where it does not pay.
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
       .deflateLevel = 7,
       .trials = true,
       .reduceColours = true,
       .differencing = true,
       .blend = BlendChoice::Smaller,
       .mergeIdentical = true},
      {.filter = RowFilter::MinimumSum,
       .deflateLevel = 10,
       .trials = true,
       .reduceColours = true,
       .differencing = true,
       .blend = BlendChoice::Smaller,
       .mergeIdentical = true},
  }};
  return byLevel[std::min<size_t>(level, byLevel.size() - 1)];
}

}  // namespace zip2apng::apng_writer
