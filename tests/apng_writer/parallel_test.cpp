// Frames compressed on worker threads: the same bytes as on the calling
// thread for every thread count, and a failing sink stopping them at the same
// write with the same error.
#include <gtest/gtest.h>

#include <optional>

#include "apng_writer/apng_writer.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/test_pictures.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::apng_test {

using namespace test_support;  // the test pictures
using image::Bounds;
using image::ChromaSubsampling;
using image::DecodedImage;
using image::PixelLayout;
namespace {

using apng_writer::Animation;
using test_support::MemorySink;

// Eleven frames of uneven sizes, so that workers finish out of order: large
// noisy ones (several data chunks each), small ones and a frame of no rows.
Animation unevenAnimation() {
  std::vector<DecodedImage> images;
  for (uint32_t i = 0; i < 11; ++i) {
    const int64_t side = i % 3 == 0 ? 230 : 20 + 7 * i;
    images.push_back(RandomImage(PixelLayout::YCbCr, Bounds{0, 0, side, side - i}, true, 40 + i,
                                 ChromaSubsampling::k420));
  }
  images[7] = MakeImage(PixelLayout::Gray8, 5, 0);
  return AnimationOf(std::move(images));
}

struct Written {
  base::Error err;
  MemorySink sink;
};

Written encode(const Animation& animation, unsigned threads,
               std::optional<size_t> writesBeforeFailure = {}) {
  Written out{{}, MemorySink({.writesBeforeFailure = writesBeforeFailure})};
  out.err = apng_writer::EncodeAnimation(out.sink, animation,
                                         {.framesWithinCanvas = false, .threads = threads});
  return out;
}

TEST(ParallelTest, SameWritesForEveryThreadCount) {
  const Animation animation = unevenAnimation();
  const Written one = encode(animation, 1);
  ASSERT_TRUE(test_support::Succeeded(one.err));
  for (unsigned threads = 0; threads <= 8; ++threads) {
    SCOPED_TRACE(threads);
    const Written many = encode(animation, threads);
    ASSERT_TRUE(test_support::Succeeded(many.err));
    EXPECT_EQ(many.sink.Writes(), one.sink.Writes());
  }
  // More threads than frames, and a single frame, which needs no worker.
  const Animation still =
      FramesOf(RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 9, 9}, false, 3));
  EXPECT_EQ(encode(still, 8).sink.Bytes(), encode(still, 1).sink.Bytes());
}

// A sink failing at write N, for N over the whole stream: every thread count
// stops at that write with the sink's error, having written what one thread
// writes before it, and writes nothing after.
TEST(ParallelTest, FailingSinkStopsAtTheSameWrite) {
  const Animation animation = unevenAnimation();
  const Written whole = encode(animation, 1);
  ASSERT_TRUE(test_support::Succeeded(whole.err));
  const size_t writes = whole.sink.Attempts();
  for (size_t failAt :
       {size_t{0}, size_t{1}, size_t{5}, writes / 3, writes / 2, writes - 2, writes - 1}) {
    const Written reference = encode(animation, 1, failAt);
    ASSERT_EQ(reference.err, test_support::ErrSinkWrite);
    for (unsigned threads : {2u, 3u, 5u, 8u}) {
      SCOPED_TRACE(testing::Message() << "fail at " << failAt << ", threads " << threads);
      const Written failed = encode(animation, threads, failAt);
      EXPECT_EQ(failed.err, test_support::ErrSinkWrite);
      EXPECT_EQ(failed.sink.Attempts(), failAt + 1);
      EXPECT_EQ(failed.sink.WritesAfterFailure(), 0u);
      EXPECT_EQ(failed.sink.Bytes(), reference.sink.Bytes());
    }
  }
}

}  // namespace
}  // namespace zip2apng::apng_test
