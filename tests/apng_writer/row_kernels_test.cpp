// The writer's row kernels, every version the processor runs, against the
// bytes worked out here, at every width up to past their widest steps.
#include "apng_writer/row_kernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_pictures.h"

namespace zip2apng::apng_test {

using namespace test_support;  // the test pictures
namespace {

using Bytes = std::vector<uint8_t>;

// Widths 0 to 67 end at each place in the vector steps (8 and 16 pixels) and
// their tails; 600 is a frame's row. The output is followed by guard bytes that
// no version may touch, since a vector step may store more than it means to.
TEST(RowKernelsTest, DropAlphaKeepsTheFirstThreeBytesOfEveryPixel) {
  std::vector<size_t> widths;
  for (size_t w = 0; w <= 67; ++w) widths.push_back(w);
  widths.push_back(600);
  constexpr size_t guardBytes = 64;
  constexpr uint8_t guard = 0xA5;
  ASSERT_FALSE(apng_writer::DropAlphaVersions().empty());
  for (const apng_writer::DropAlphaVersion& version : apng_writer::DropAlphaVersions()) {
    for (const size_t width : widths) {
      SCOPED_TRACE(testing::Message() << version.name << " width " << width);
      const Bytes rgba = RandomBytes(4 * width, static_cast<uint32_t>(width) + 5);
      Bytes expected(3 * width + guardBytes, guard);
      for (size_t i = 0; i < width; ++i) {
        for (size_t k = 0; k < 3; ++k) expected[3 * i + k] = rgba[4 * i + k];
      }
      Bytes out(3 * width + guardBytes, guard);
      version.run(rgba.data(), width, out.data());
      ASSERT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace zip2apng::apng_test
