// The encoder that takes one frame at a time: under the first frame's rule the
// bytes EncodeAnimation writes, whether each frame is added whole or
// compressed on threads of its own in any order and then added in play order;
// the lossless rule's kinds; and frames out of turn or beyond the survey.
#include <gtest/gtest.h>

#include <thread>

#include "apng_writer/apng_writer.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/test_pictures.h"

namespace zip2apng::apng_test {
namespace {

using apng_writer::Animation;
using apng_writer::FrameEncoder;
using apng_writer::KindRule;
using image::Bounds;
using image::ChromaSubsampling;
using image::PixelLayout;
using test_support::MemorySink;
using test_support::RandomImage;

// Every frame goes through Survey into one FrameSurvey before an encoder starts, because the
// encoder holds later frames to it: two frames surveyed here make index 2 an error further down.
apng_writer::FrameSurvey surveyOf(const Animation& animation) {
  apng_writer::FrameSurvey survey;
  for (const apng_writer::AnimationFrame& frame : animation.frames) {
    apng_writer::Survey(survey, frame.image);
  }
  return survey;
}

// A failed start is recorded with EXPECT, which does not end the test, and the pointer is returned
// anyway. Callers therefore assert it is not null before using it, and declare the sink first so
// that it outlives the encoder.
std::unique_ptr<FrameEncoder> start(MemorySink& sink, const Animation& animation,
                                    const apng_writer::StreamSettings& settings) {
  auto [encoder, err] = FrameEncoder::Start(sink, surveyOf(animation), settings);
  EXPECT_TRUE(test_support::Succeeded(err));
  // The move is needed: a structured binding is not a local variable that return moves from by
  // itself, and a unique_ptr cannot be copied.
  return std::move(encoder);
}

struct Named {
  const char* name;
  Animation animation;
};

std::vector<Named> animations() {
  std::vector<Named> all;
  // Later frames differ from the first in both size and layout, down to 9 x 30 grey after 230 x
  // 230 YCbCr, so one encoder has to convert and place each of them.
  all.push_back(
      {"uneven YCbCr, some frames past a data chunk",
       test_support::FramesOf(RandomImage(PixelLayout::YCbCr, Bounds{0, 0, 230, 230}, true, 1,
                                          ChromaSubsampling::k420),
                              RandomImage(PixelLayout::Rgba8Premul, Bounds{0, 0, 40, 17}, true, 2),
                              RandomImage(PixelLayout::YCbCr, Bounds{0, 0, 200, 190}, true, 3,
                                          ChromaSubsampling::k422),
                              RandomImage(PixelLayout::Gray8, Bounds{0, 0, 9, 30}, true, 4))});
  all.push_back({"a transparent frame after opaque ones",
                 test_support::FramesOf(
                     RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 31, 12}, true, 5),
                     RandomImage(PixelLayout::Rgba16Straight, Bounds{0, 0, 31, 12}, false, 6))});
  // Both frames use seed 7 and so carry the same palette.
  all.push_back({"paletted",
                 test_support::FramesOf(
                     RandomImage(PixelLayout::Paletted, Bounds{0, 0, 20, 20}, false, 7, {}, 12),
                     RandomImage(PixelLayout::Paletted, Bounds{0, 0, 20, 20}, false, 7, {}, 12))});
  all.push_back(
      {"one frame: a still picture",
       test_support::FramesOf(RandomImage(PixelLayout::Gray16, Bounds{0, 0, 13, 5}, true, 8))});
  return all;
}

TEST(FrameEncoderTest, FirstFrameRuleWritesEncodeAnimationsBytes) {
  for (const Named& named : animations()) {
    SCOPED_TRACE(named.name);
    const Animation& animation = named.animation;
    MemorySink whole;
    ASSERT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(whole, animation)));
    // These settings have to agree with what EncodeAnimation does by default, since the kind and
    // the play count end up in the bytes compared. A play count of 0 means the animation repeats
    // without end.
    const apng_writer::StreamSettings settings{.rule = KindRule::FirstFrame, .num_plays = 0};

    MemorySink added;
    const std::unique_ptr<FrameEncoder> encoder = start(added, animation, settings);
    ASSERT_TRUE(encoder);
    for (const apng_writer::AnimationFrame& frame : animation.frames) {
      ASSERT_TRUE(test_support::Succeeded(encoder->Add(frame)));
    }
    EXPECT_TRUE(test_support::Succeeded(encoder->Finish()));
    EXPECT_EQ(added.Bytes(), whole.Bytes());

    // Every frame compressed at once on a thread of its own, then added in order.
    MemorySink compressed;
    const std::unique_ptr<FrameEncoder> parallel = start(compressed, animation, settings);
    ASSERT_TRUE(parallel);
    const size_t count = animation.frames.size();
    // Each frame gets a Scratch of its own because the compressions overlap in time. Both vectors
    // have their full size before the first thread starts, so the references the threads use stay
    // valid, and each thread writes just its own slot of ready without a lock.
    std::vector<FrameEncoder::Scratch> scratches(count);
    std::vector<apng_writer::Result<apng_writer::CompressedFrame>> ready(count);
    std::vector<std::thread> threads;
    // The test comes before the decrement, so 4 frames give 3, 2, 1, 0 and an unsigned i is never
    // used below zero. Starting with the last frame keeps compression from simply following play
    // order.
    for (size_t i = count; i-- > 0;) {
      // The index is captured by value, as the loop changes it while the thread runs; everything
      // else is captured by reference and outlives the joins.
      threads.emplace_back(
          [&, i] { ready[i] = parallel->Compress(i, animation.frames[i], scratches[i]); });
    }
    // All threads are joined before ready is read, and before an ASSERT below can leave the test:
    // destroying a thread that is still joinable ends the process.
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(test_support::Succeeded(ready[i].err));
      ASSERT_TRUE(test_support::Succeeded(parallel->AddCompressed(ready[i].value)));
    }
    EXPECT_TRUE(test_support::Succeeded(parallel->Finish()));
    EXPECT_EQ(compressed.Bytes(), whole.Bytes());
  }
}

// IHDR's bit depth and colour type, bytes 24 and 25 of the stream.
std::pair<int, int> headerKind(const std::vector<uint8_t>& stream) {
  // Before the depth come 8 bytes of signature, 4 of length, 4 of type and 8 of width and height,
  // which makes 24. A shorter stream yields a pair that matches no case, instead of a read past
  // the end.
  if (stream.size() < 26) return {-1, -1};
  return {stream[24], stream[25]};
}

TEST(FrameEncoderTest, LosslessRuleHoldsEveryFrame) {
  // Equal layout and seed give equal pictures. The palette cases depend on it: seeds 1 and 1 share
  // a palette, while 1 and 2 do not and end as 8-bit truecolour.
  const auto opaque = [](PixelLayout layout, uint32_t seed) {
    return RandomImage(layout, Bounds{0, 0, 6, 4}, true, seed, ChromaSubsampling::k444, 12);
  };
  struct KindCase {
    const char* name;
    Animation animation;
    unsigned depth;
    std::pair<int, int> depthAndType;
  };
  // The depth asked is a ceiling, not a demand: the same grey pair gives 16 or 8 as asked, but
  // grey with 8-bit colour stays at 8 although 16 was allowed. One later frame with transparency
  // is enough to give the whole stream alpha, type 6.
  const KindCase cases[] = {
      {"grey frames, 16 bits asked, one of 16",
       test_support::FramesOf(opaque(PixelLayout::Gray8, 1), opaque(PixelLayout::Gray16, 2)),
       16,
       {16, 0}},
      {"grey frames, 8 bits asked",
       test_support::FramesOf(opaque(PixelLayout::Gray8, 1), opaque(PixelLayout::Gray16, 2)),
       8,
       {8, 0}},
      {"grey then colour",
       test_support::FramesOf(opaque(PixelLayout::Gray8, 1), opaque(PixelLayout::Rgba8Premul, 2)),
       16,
       {8, 2}},
      {"JPEG colour, 16 bits asked",
       test_support::FramesOf(opaque(PixelLayout::YCbCr, 1)),
       16,
       {16, 2}},
      {"JPEG colour, 8 bits asked",
       test_support::FramesOf(opaque(PixelLayout::YCbCr, 1)),
       8,
       {8, 2}},
      {"a transparent later frame",
       test_support::FramesOf(
           opaque(PixelLayout::YCbCr, 1),
           RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 6, 4}, false, 3)),
       16,
       {16, 6}},
      {"one palette",
       test_support::FramesOf(opaque(PixelLayout::Paletted, 1), opaque(PixelLayout::Paletted, 1)),
       8,
       {4, 3}},
      {"two palettes",
       test_support::FramesOf(opaque(PixelLayout::Paletted, 1), opaque(PixelLayout::Paletted, 2)),
       8,
       {8, 2}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    const std::unique_ptr<FrameEncoder> encoder =
        start(sink, c.animation, {.rule = KindRule::Lossless, .depth = c.depth});
    ASSERT_TRUE(encoder);
    for (const apng_writer::AnimationFrame& frame : c.animation.frames) {
      ASSERT_TRUE(test_support::Succeeded(encoder->Add(frame)));
    }
    EXPECT_TRUE(test_support::Succeeded(encoder->Finish()));
    EXPECT_EQ(headerKind(sink.Bytes()), c.depthAndType);
  }
}

TEST(FrameEncoderTest, RefusesFramesOutOfTurnOrBeyondTheSurvey) {
  const Animation animation =
      test_support::FramesOf(RandomImage(PixelLayout::Gray8, Bounds{0, 0, 5, 5}, true, 1),
                             RandomImage(PixelLayout::Gray8, Bounds{0, 0, 5, 5}, true, 2));
  MemorySink sink;
  const std::unique_ptr<FrameEncoder> encoder = start(sink, animation, {});
  ASSERT_TRUE(encoder);
  FrameEncoder::Scratch scratch;
  // Neither this refusal nor the early Finish below is remembered: the encoder still compresses
  // frame 1 afterwards.
  EXPECT_EQ(encoder->Compress(2, animation.frames[0], scratch).err.Text(),
            "apng: invalid format: more than the 2 frames surveyed");
  EXPECT_EQ(encoder->Finish().Text(), "apng: invalid format: 0 of 2 frames written");

  // Compress takes frames in any order, so frame 1 is fine here; the turn is checked when the
  // compressed frame is added.
  auto [second, err] = encoder->Compress(1, animation.frames[1], scratch);
  ASSERT_TRUE(test_support::Succeeded(err));
  EXPECT_EQ(encoder->AddCompressed(second).Text(),
            "apng: invalid format: frame 1 given in place of 0");
  // Still empty, without even a signature: starting the encoder and refusing a frame write
  // nothing.
  EXPECT_TRUE(sink.Bytes().empty());
  // The failure stays: nothing more is written.
  EXPECT_EQ(encoder->Add(animation.frames[0]).Text(),
            "apng: invalid format: frame 1 given in place of 0");
  EXPECT_TRUE(sink.Bytes().empty());
}

}  // namespace
}  // namespace zip2apng::apng_test
