#include "apng_writer/levels.h"

#include <algorithm>
#include <array>

namespace zip2apng::apng_writer {

// Measured on the five shapes of bench/make_shapes.py (bench/optimiser.sh):
// MinimumSum is within a few per cent of the best fixed filter on each and
// the best on flat art, but None beats it by a tenth on a sprite over
// transparent pixels, which a trial against None finds for a fast level's
// compression of a quarter of the rows. The other filters win a per cent at
// most. libdeflate's level 10 costs three times level 6 for 7 to 10 per cent;
// 12 costs six times for one or two per cent more. Over blending wherever it
// can be costs nothing to decide; the trials find where it does not pay.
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
       .trials = FilterTrials::AgainstNone,
       .reduceColours = true,
       .differencing = true,
       .blend = BlendChoice::Smaller,
       .mergeIdentical = true},
      {.filter = RowFilter::MinimumSum,
       .deflateLevel = 10,
       .trials = FilterTrials::EveryFilter,
       .reduceColours = true,
       .differencing = true,
       .blend = BlendChoice::Smaller,
       .mergeIdentical = true},
  }};
  return byLevel[std::min<size_t>(level, byLevel.size() - 1)];
}

}  // namespace zip2apng::apng_writer
