/*
 * Converts a millisecond count into a frame's 16-bit delay fraction, writing to the frame only
 * after the range check.
 */
#include "apng_writer/animation.h"

#include <limits>
#include <numeric>
#include <string>

namespace zip2apng::apng_writer {

Error SetDelayMs(AnimationFrame& frame, uint64_t milliseconds) {
  constexpr uint64_t limit = std::numeric_limits<uint16_t>::max();
  // 70000 shares the factor 1000 and becomes 70/1; 65537 shares none, so it stays too large and is
  // refused.
  const uint64_t divisor = milliseconds <= limit ? 1 : std::gcd(milliseconds, uint64_t{1000});
  if (milliseconds / divisor > limit) {
    return Error::New("a delay of " + std::to_string(milliseconds) +
                      " ms cannot be written exactly as a fraction of a second with 16-bit terms");
  }
  frame.delay_num = static_cast<uint16_t>(milliseconds / divisor);
  // Needs no check, being at most 1000.
  frame.delay_den = static_cast<uint16_t>(1000 / divisor);
  return {};
}

}  // namespace zip2apng::apng_writer
