// The checks at the door of EncodeAnimation: a table of frames it must refuse,
// each with its message and a sink that saw no write, and what it must accept.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apng_writer/apng_writer.h"
#include "tests/support/apng_checker.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/test_pictures.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::apng_test {

using namespace test_support;  // the test pictures
using image::Bounds;
using image::ChromaSubsampling;
using image::DecodedImage;
using image::PaletteColour;
using image::PixelLayout;
namespace {

using apng_writer::Animation;
using test_support::MemorySink;

// Opaque pixels, so a case built on this picture has no transparency unless it brings its own.
DecodedImage grey(int64_t w, int64_t h) {
  return RandomImage(PixelLayout::Gray8, Bounds{0, 0, w, h}, true, 5);
}
// At 4:2:0 each chroma plane has half the width and height, rounded up: 2x2 samples for a 4x4
// picture, 3x3 for a 5x5 one.
DecodedImage colour(int64_t w, int64_t h) {
  return RandomImage(PixelLayout::YCbCr, Bounds{0, 0, w, h}, true, 6, ChromaSubsampling::k420);
}

// One way to make an animation invalid. The loop below applies it to a fresh animation, so cases
// do not affect one another and their order is free.
struct BadCase {
  std::string name;
  // Changes a valid animation: a 4x4 grey first frame and a 4x4 second one.
  std::function<void(Animation&)> spoil;
  // The error text after the common "apng: invalid format: " prefix, which the loop adds.
  std::string message;
  // False in some cases shows that the refusal does not depend on the canvas check: bad operations
  // and palette indices are errors even for a caller that opts out of it.
  bool canvasCheck = true;  // EncodeOptions::framesWithinCanvas
};

TEST(FrameChecksTest, RefusedBeforeAnythingIsWritten) {
  const BadCase cases[] = {
      {"pixels never allocated, the first frame, whose opacity the kind choice reads",
       [](Animation& a) {
         a.frames[0].image = MakeImage(PixelLayout::Rgba8Straight, 4, 4);
         a.frames[0].image.pixels = image::Plane{};
         // 4 pixels of 4 bytes fill a 16-byte row, so the stride passes and it is the size test
         // that must fail: 0 bytes against 16 x 4 = 64.
         a.frames[0].image.pixels.stride = 16;
       },
       "frame 0: its pixel plane holds 0 bytes, fewer than its stride 16 x 4 rows"},
      {"pixels never allocated, stride left 0",
       [](Animation& a) { a.frames[1].image.pixels = image::Plane{}; },
       "frame 1: its pixel plane's stride 0 is shorter than a row of 4 samples of 1 bytes"},
      {"pixels a byte short",
       [](Animation& a) {
         // Stride 6 covers a row of 4 one-byte samples, but 4 rows then need 24 bytes and the
         // plane has 5 x 4 = 20.
         a.frames[1].image.pixels = MakePlane(5, 4);
         a.frames[1].image.pixels.stride = 6;
       },
       "frame 1: its pixel plane holds 20 bytes, fewer than its stride 6 x 4 rows"},
      {"stride shorter than a row of 16-bit samples",
       [](Animation& a) {
         a.frames[1].image = MakeImage(PixelLayout::Gray16, 4, 4);
         // A row takes 4 samples of 2 bytes, 8 in all, so 7 is the largest stride that must fail.
         a.frames[1].image.pixels.stride = 7;
       },
       "frame 1: its pixel plane's stride 7 is shorter than a row of 4 samples of 2 bytes"},
      {"YCbCr luma never allocated",
       [](Animation& a) {
         a.frames[1].image = colour(4, 4);
         a.frames[1].image.y = image::Plane{};
       },
       "frame 1: its Y plane's stride 0 is shorter than a row of 4 samples of 1 bytes"},
      {"YCbCr 4:2:0 Cb a row short",
       [](Animation& a) {
         // Five pixels need three chroma samples each way, so Cb needs 9 bytes and gets 6. The 5x5
         // frame also overruns the 4x4 canvas, yet the plane's message is expected: the planes are
         // checked before the position.
         a.frames[1].image = colour(5, 5);
         a.frames[1].image.cb = MakePlane(3, 2);
       },
       "frame 1: its Cb plane holds 6 bytes, fewer than its stride 3 x 3 rows"},
      {"YCbCr Cr never allocated, first frame",
       [](Animation& a) {
         a.frames[0].image = colour(4, 4);
         // Only Cr is emptied, so this passes only if each plane is checked by itself. Its row is
         // 2 samples for 4 pixels.
         a.frames[0].image.cr = image::Plane{};
       },
       "frame 0: its Cr plane's stride 0 is shorter than a row of 2 samples of 1 bytes"},
      {"dispose_op 3", [](Animation& a) { a.frames[1].dispose_op = 3; },
       "frame 1 has dispose_op 3, beyond 2"},
      {"dispose_op 7", [](Animation& a) { a.frames[0].dispose_op = 7; },
       "frame 0 has dispose_op 7, beyond 2", false},
      {"blend_op 9", [](Animation& a) { a.frames[1].blend_op = 9; },
       "frame 1 has blend_op 9, beyond 1", false},
      {"negative x offset", [](Animation& a) { a.frames[1].x_offset = -1; },
       "frame 1 of 4x4 at (-1, 0) does not lie within the 4x4 canvas"},
      {"negative y offset",
       [](Animation& a) {
         // Shrunk so that the frame would fit at (0, 0), which leaves the offset as the sole
         // reason for refusal.
         a.frames[1].image = grey(2, 2);
         a.frames[1].y_offset = -2;
       },
       "frame 1 of 2x2 at (0, -2) does not lie within the 4x4 canvas"},
      {"offset pushes it past the right edge",
       [](Animation& a) {
         a.frames[1].image = grey(2, 2);
         // The right edge lands at 3 + 2 = 5, one past the canvas width of 4.
         a.frames[1].x_offset = 3;
       },
       "frame 1 of 2x2 at (3, 0) does not lie within the 4x4 canvas"},
      {"offset beyond the 32-bit field",
       [](Animation& a) {
         a.frames[1].image = grey(1, 1);
         // Cut to 32 bits this offset would be 0 and the frame would seem to fit, so the
         // comparison has to be made on the 64-bit value.
         a.frames[1].y_offset = int64_t{1} << 32;
       },
       "frame 1 of 1x1 at (0, 4294967296) does not lie within the 4x4 canvas"},
      {"later frame wider than the canvas", [](Animation& a) { a.frames[1].image = grey(5, 4); },
       "frame 1 of 5x4 at (0, 0) does not lie within the 4x4 canvas"},
      {"later frame empty",
       [](Animation& a) { a.frames[1].image = MakeImage(PixelLayout::Gray8, 0, 3); },
       "frame 1 of 0x3 at (0, 0) does not lie within the 4x4 canvas"},
      {"paletted index beyond its palette in a truecolour stream",
       [](Animation& a) {
         // Both frames become 2x1, so they agree in size. The YCbCr first frame keeps the stream
         // from being indexed, so the palette has to be looked up per pixel, where index 5 has no
         // entry among 0 to 2.
         a.frames[0].image = colour(2, 1);
         a.frames[1].image =
             MakeImage(PixelLayout::Paletted, 2, 1, {1, 5}, std::vector<PaletteColour>(3));
       },
       "frame 1 has palette index 5 beyond its palette of 3 colours", false},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Animation animation = FramesOf(grey(4, 4), grey(4, 4));
    c.spoil(animation);
    MemorySink sink;
    const base::Error err =
        apng_writer::EncodeAnimation(sink, animation, {.framesWithinCanvas = c.canvasCheck});
    // Comparing the whole text proves that the intended check refused the frame, not another one
    // that happens to fail too.
    EXPECT_EQ(err.Text(), "apng: invalid format: " + c.message);
    EXPECT_EQ(sink.Attempts(), 0u);
  }
}

// Frames the checks let through: within the canvas at its edges, every named
// operation, and anywhere at all for a caller that opts out.
TEST(FrameChecksTest, AcceptedFramesAndTheirFields) {
  Animation animation = FramesOf(grey(4, 4), grey(2, 3), grey(4, 4), grey(9, 1));
  // The 2x3 frame at (2, 1) ends at 2 + 2 = 4 and 1 + 3 = 4, exactly on the canvas's right and
  // bottom edges.
  animation.frames[1].x_offset = 2;
  animation.frames[1].y_offset = 1;
  animation.frames[1].dispose_op = apng_writer::disposeOpPrevious;
  animation.frames[1].blend_op = apng_writer::blendOpOver;
  animation.frames[2].dispose_op = apng_writer::disposeOpBackground;
  // Covers columns -3 to 5, so it overruns the canvas on both sides.
  animation.frames[3].x_offset = -3;
  {
    MemorySink sink;
    EXPECT_EQ(apng_writer::EncodeAnimation(sink, animation).Text(),
              "apng: invalid format: frame 3 of 9x1 at (-3, 0) does not lie within the 4x4 canvas");
  }
  MemorySink sink;
  ASSERT_TRUE(test_support::Succeeded(
      apng_writer::EncodeAnimation(sink, animation, {.framesWithinCanvas = false})));
  const auto chunks = test_support::ReadChunks(sink.Bytes());
  ASSERT_TRUE(chunks.has_value());
  std::vector<std::vector<uint8_t>> controls;
  for (const auto& chunk : *chunks) {
    // Chunks are visited in stream order, so controls[i] belongs to frame i once the count of 4 is
    // confirmed below.
    if (chunk.type == "fcTL") controls.push_back(chunk.data);
  }
  ASSERT_EQ(controls.size(), 4u);
  // Byte 12 of an fcTL chunk starts x_offset, then come y_offset, the two 16-bit delay fields,
  // dispose_op and blend_op. 0x03E8 is 1000, so the delay is 1000/1000, a full second.
  EXPECT_EQ(std::vector<uint8_t>(controls[1].begin() + 12, controls[1].end()),
            (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 1, 0x03, 0xE8, 0x03, 0xE8, 2, 1}));
  EXPECT_EQ(controls[2][24], 1);
  // -3 goes out as its 32-bit two's complement, 0xFFFFFFFD.
  EXPECT_EQ(std::vector<uint8_t>(controls[3].begin() + 12, controls[3].begin() + 16),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFD}));
}

// Pixels borrowed from the caller's memory give the same stream as the same
// pixels in the picture's own buffer.
TEST(FrameChecksTest, BorrowedPixelsWriteAsOwnedOnes) {
  // One interleaved picture and one with separate Y, Cb and Cr planes, so borrowing is tried on
  // all four plane members.
  const Animation owned =
      FramesOf(RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 7, 5}, false, 8), colour(7, 5));
  std::vector<std::vector<uint8_t>> callers;
  // Two frames of four planes make 8 entries; more frames here need a larger reserve.
  callers.reserve(8);  // the borrowed bytes stay where they are
  Animation borrowed;
  for (const auto& frame : owned.frames) {
    apng_writer::AnimationFrame copy;
    copy.image.bounds = frame.image.bounds;
    copy.image.layout = frame.image.layout;
    copy.image.subsampling = frame.image.subsampling;
    // Must list the planes in the same order as the array below, since they are paired by index.
    const image::Plane* from[] = {&frame.image.pixels, &frame.image.y, &frame.image.cb,
                                  &frame.image.cr};
    image::Plane* to[] = {&copy.image.pixels, &copy.image.y, &copy.image.cb, &copy.image.cr};
    for (size_t p = 0; p < 4; ++p) {
      callers.emplace_back(from[p]->bytes.span().begin(), from[p]->bytes.span().end());
      to[p]->stride = from[p]->stride;
      to[p]->bytes = base::ByteBuffer::Borrowed(callers.back());
    }
    // The delay has to be copied as well: a new frame starts at 1/10, and a different fcTL chunk
    // would make the streams differ for a reason unrelated to the pixels.
    copy.delay_num = frame.delay_num;
    copy.delay_den = frame.delay_den;
    borrowed.frames.push_back(std::move(copy));
  }
  MemorySink ownedSink, borrowedSink;
  ASSERT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(ownedSink, owned)));
  ASSERT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(borrowedSink, borrowed)));
  EXPECT_EQ(borrowedSink.Bytes(), ownedSink.Bytes());
}

// A frame whose delay the caller leaves alone shows for a tenth of a second.
TEST(FrameChecksTest, DefaultDelayIsATenthOfASecond) {
  Animation animation;
  // Built by hand because FramesOf gives its frames a delay of its own, which would hide the
  // default.
  animation.frames.emplace_back();
  animation.frames[0].image = grey(2, 2);
  MemorySink sink;
  ASSERT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(sink, animation)));
  const auto chunks = test_support::ReadChunks(sink.Bytes());
  ASSERT_TRUE(chunks.has_value());
  for (const auto& chunk : *chunks) {
    if (chunk.type == "fcTL") {
      // Bytes 20 to 23 hold the delay's numerator and denominator, big-endian: 1 over 10.
      EXPECT_EQ(std::vector<uint8_t>(chunk.data.begin() + 20, chunk.data.begin() + 24),
                (std::vector<uint8_t>{0, 1, 0, 10}));
    }
  }
}

}  // namespace
}  // namespace zip2apng::apng_test
