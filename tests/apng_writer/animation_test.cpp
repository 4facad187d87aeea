// A frame's delay in milliseconds, written as an exact fraction of a second.
#include "apng_writer/animation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zip2apng::apng_writer {
namespace {

TEST(SetDelayMs, GivesTheExactFractionOrRefuses) {
  struct Case {
    uint64_t ms;
    uint16_t num, den;
  };
  // Up to 65535 ms the fraction stays over 1000 unreduced, so 100 gives 100/1000, not 1/10. Above
  // that it is reduced: 70000/1000 becomes 70/1.
  const Case exact[] = {
      {0, 0, 1000},       {1, 1, 1000},
      {100, 100, 1000},   {65535, 65535, 1000},  // the largest numerator over 1000
      {65536, 8192, 125},                        // reduced by 8
      {70000, 70, 1},     {65535000, 65535, 1},
  };
  for (const Case& c : exact) {
    SCOPED_TRACE(c.ms);
    AnimationFrame frame;
    EXPECT_FALSE(SetDelayMs(frame, c.ms));
    EXPECT_EQ(frame.delay_num, c.num);
    EXPECT_EQ(frame.delay_den, c.den);
  }
  // 65537 shares no factor with 1000, so it cannot shrink; 65536000 reduces to 65536/1, one past
  // the 16-bit limit; 2^40 reduces only by 8.
  for (uint64_t ms : {uint64_t{65537}, uint64_t{65536000}, uint64_t{1} << 40}) {
    SCOPED_TRACE(ms);
    AnimationFrame frame;
    EXPECT_EQ(SetDelayMs(frame, ms).Text(),
              "a delay of " + std::to_string(ms) +
                  " ms cannot be written exactly as a fraction of a second with 16-bit terms");
    // A refusal leaves the frame's default delay untouched.
    EXPECT_EQ(frame.delay_num, defaultDelayNum);
    EXPECT_EQ(frame.delay_den, defaultDelayDen);
  }
}

}  // namespace
}  // namespace zip2apng::apng_writer
