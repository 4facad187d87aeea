// The C interface: each of its layouts writes the bytes that the C++ writer
// writes for the same picture made by hand (big-endian 16-bit samples, RGB as
// opaque RGBA, rows at a stride), and every failure has its status and text.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "apng_writer/apng_writer.h"
#include "c_api/zip2apng.h"
#include "tests/support/apng_checker.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"

namespace zip2apng::c_api_test {
namespace {

namespace apng = apng_writer;
using Bytes = std::vector<uint8_t>;

// The write callback's user: the bytes taken, and the call to fail at (0: none).
struct Output {
  Bytes bytes;
  size_t calls = 0;
  size_t failAt = 0;
};

int collect(void* user, const uint8_t* bytes, size_t size) {
  auto& output = *static_cast<Output*>(user);
  if (++output.calls == output.failAt) return ENOSPC;
  output.bytes.insert(output.bytes.end(), bytes, bytes + size);
  return 0;
}

// An encoder that frees itself.
struct Encoder {
  explicit Encoder(const zip2apng_options& options) {
    EXPECT_EQ(zip2apng_encoder_create(&options, collect, &output, &encoder), ZIP2APNG_OK);
  }
  ~Encoder() { zip2apng_encoder_free(encoder); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  zip2apng_status Add(const zip2apng_frame& frame) {
    return zip2apng_encoder_add_frame(encoder, &frame);
  }
  std::string Message() const { return zip2apng_encoder_message(encoder); }
  Output output;
  zip2apng_encoder* encoder = nullptr;
};

zip2apng_options optionsAt(unsigned level, size_t frames = 0) {
  zip2apng_options options = zip2apng_default_options();
  options.level = level;
  options.depth = 16;
  options.frame_count = frames;
  options.threads = 2;
  return options;
}

// The C++ writer's stream of `animation` at `level`: EncodeAnimation's at 0,
// else the lossless kind at a depth of 16 with that -O level's settings.
Bytes writerBytes(const apng::Animation& animation, unsigned level) {
  test_support::MemorySink sink;
  if (level == 0) {
    EXPECT_TRUE(test_support::Succeeded(apng::EncodeAnimation(sink, animation)));
    return sink.Bytes();
  }
  apng::FrameSurvey survey;
  for (const apng::AnimationFrame& frame : animation.frames)
    EXPECT_TRUE(test_support::Succeeded(apng::SurveyPixels(survey, frame.image, 16)));
  auto [writer, err] =
      apng::FrameEncoder::Start(sink, survey,
                                {.rule = apng::KindRule::Lossless,
                                 .depth = 16,
                                 .optimisation = apng::OptimisationOfLevel(level)});
  EXPECT_TRUE(test_support::Succeeded(err));
  if (err) return {};
  for (const apng::AnimationFrame& frame : animation.frames) {
    EXPECT_TRUE(test_support::Succeeded(writer->Add(frame)));
  }
  EXPECT_TRUE(test_support::Succeeded(writer->Finish()));
  return sink.Bytes();
}

struct LayoutCase {
  zip2apng_layout layout;
  size_t channels, sampleBytes;
  apng::PixelLayout picture;
};

// Two 3x2 frames of `layout` through the C interface, rows padded to a stride
// of two bytes more, against the same frames built as pictures and written by
// the C++ writer, at level 0 and at levels 1 and 3 (frames2apng's -O
// settings) with a depth of 16; the frames copied as they come, or borrowed.
TEST(CInterface, WritesTheBytesOfTheCppWriterForEveryLayout) {
  const LayoutCase cases[] = {
      {ZIP2APNG_GRAY8, 1, 1, apng::PixelLayout::Gray8},
      {ZIP2APNG_GRAY16, 1, 2, apng::PixelLayout::Gray16},
      {ZIP2APNG_RGB8, 3, 1, apng::PixelLayout::Rgba8Straight},
      {ZIP2APNG_RGB16, 3, 2, apng::PixelLayout::Rgba16Straight},
      {ZIP2APNG_RGBA8, 4, 1, apng::PixelLayout::Rgba8Straight},
      {ZIP2APNG_RGBA16, 4, 2, apng::PixelLayout::Rgba16Straight},
  };
  constexpr uint32_t width = 3, height = 2;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.layout);
    const size_t row = width * c.channels * c.sampleBytes;
    const size_t stride = row + 2;
    // Samples in the machine's order, as a C caller holds them.
    std::vector<Bytes> given(2, Bytes(stride * height, 0xee));
    // The same samples as the writer's pictures hold them.
    const size_t pictureChannels = c.channels == 3 ? 4 : c.channels;
    std::vector<Bytes> expected(2);
    for (size_t f = 0; f < 2; ++f) {
      for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
          for (size_t k = 0; k < pictureChannels; ++k) {
            const bool alpha = k == 3;
            const auto value = static_cast<uint16_t>(
                alpha && c.channels == 3 ? 0xffff
                                         : 0x1234 * (f + 1) + 0x0101 * (y * 7 + x * 3 + k));
            const uint16_t sample = c.sampleBytes == 1 ? (value & 0xff) : value;
            if (k < c.channels) {
              uint8_t* at = given[f].data() + y * stride + (x * c.channels + k) * c.sampleBytes;
              if (c.sampleBytes == 1) {
                *at = static_cast<uint8_t>(sample);
              } else {
                std::memcpy(at, &sample, 2);
              }
            }
            if (c.sampleBytes == 2) expected[f].push_back(static_cast<uint8_t>(sample >> 8));
            expected[f].push_back(static_cast<uint8_t>(sample));
          }
        }
      }
    }
    for (const auto& [level, borrow] : {std::pair{0u, 0}, {1u, 0}, {3u, 0}, {0u, 1}, {2u, 1}}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", borrowed " << borrow);
      zip2apng_options options = optionsAt(level, 2);
      options.borrow_pixels = borrow;
      Encoder encoder(options);
      apng::Animation animation;
      for (size_t f = 0; f < 2; ++f) {
        zip2apng_frame frame = zip2apng_default_frame();
        frame.width = width;
        frame.height = height;
        frame.stride = stride;
        frame.layout = c.layout;
        frame.pixels = given[f].data();
        frame.delay_num = static_cast<uint16_t>(f + 1);
        frame.delay_den = 7;
        ASSERT_EQ(encoder.Add(frame), ZIP2APNG_OK) << encoder.Message();

        apng::AnimationFrame made;
        made.delay_num = frame.delay_num;
        made.delay_den = 7;
        made.image.bounds = {0, 0, width, height};
        made.image.layout = c.picture;
        made.image.pixels = {.bytes = apng::ByteBuffer::Borrowed(expected[f]),
                             .stride = expected[f].size() / height};
        made.image.knownOpaque = c.channels != 4;
        animation.frames.push_back(std::move(made));
      }
      ASSERT_EQ(zip2apng_encoder_finish(encoder.encoder), ZIP2APNG_OK) << encoder.Message();
      EXPECT_EQ(encoder.output.bytes, writerBytes(animation, level));
      EXPECT_EQ(test_support::CheckApngStream(encoder.output.bytes).fault, "");
    }
  }
}

// The optimising levels hold 8-bit colour of at most 256 colours as palette
// indices until finish. Frames of 257 colours and of few, transparent pixels
// of several colours among them, a frame repeated and a frame of one colour,
// as RGBA and as RGB, copied or borrowed: the C++ writer's bytes for the
// frames as RGBA pictures.
TEST(CInterface, FramesOfFewColoursAndOfManyWriteTheBytesOfRGBAPictures) {
  constexpr uint32_t width = 17, height = 16;
  auto pixelOf = [](size_t frame, uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    switch (frame) {
      case 0:  // 272 colours: one a pixel
        return {static_cast<uint8_t>(x * 15), static_cast<uint8_t>(y * 16), 7, 255};
      case 1:
      case 2:  // four colours, two of them transparent
        if (x < 4) return {static_cast<uint8_t>(y % 2 ? 9 : 200), 1, 2, 0};
        return {static_cast<uint8_t>(x % 2 ? 30 : 60), 40, 50, 255};
      default:  // one colour
        return {5, 6, 7, 255};
    }
  };
  constexpr size_t frames = 4;
  for (const size_t channels : {size_t{4}, size_t{3}}) {
    std::vector<Bytes> given(frames), rgba(frames);
    for (size_t f = 0; f < frames; ++f) {
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          std::array<uint8_t, 4> pixel = pixelOf(f, x, y);
          if (channels == 3) pixel[3] = 255;
          given[f].insert(given[f].end(), pixel.begin(), pixel.begin() + channels);
          rgba[f].insert(rgba[f].end(), pixel.begin(), pixel.end());
        }
      }
    }
    apng::Animation animation;
    for (size_t f = 0; f < frames; ++f) {
      apng::AnimationFrame made;
      made.image.bounds = {0, 0, width, height};
      made.image.layout = apng::PixelLayout::Rgba8Straight;
      made.image.pixels = {.bytes = apng::ByteBuffer::Borrowed(rgba[f]), .stride = width * 4};
      made.image.knownOpaque = channels == 3;
      animation.frames.push_back(std::move(made));
    }
    for (const unsigned level : {1u, 2u, 3u}) {
      const Bytes expected = writerBytes(animation, level);
      for (const int borrow : {0, 1}) {
        SCOPED_TRACE(testing::Message()
                     << channels << " channels, level " << level << ", borrowed " << borrow);
        zip2apng_options options = optionsAt(level, frames);
        options.borrow_pixels = borrow;
        Encoder encoder(options);
        for (size_t f = 0; f < frames; ++f) {
          zip2apng_frame frame = zip2apng_default_frame();
          frame.width = width;
          frame.height = height;
          frame.layout = channels == 4 ? ZIP2APNG_RGBA8 : ZIP2APNG_RGB8;
          frame.pixels = given[f].data();
          ASSERT_EQ(encoder.Add(frame), ZIP2APNG_OK) << encoder.Message();
        }
        ASSERT_EQ(zip2apng_encoder_finish(encoder.encoder), ZIP2APNG_OK) << encoder.Message();
        EXPECT_EQ(encoder.output.bytes, expected);
      }
    }
  }
}

TEST(CInterface, DelaysInMilliseconds) {
  zip2apng_frame frame = zip2apng_default_frame();
  EXPECT_EQ(frame.delay_num, 1);
  EXPECT_EQ(frame.delay_den, 10);
  EXPECT_EQ(zip2apng_frame_set_delay_ms(&frame, 70000), ZIP2APNG_OK);
  EXPECT_EQ(frame.delay_num, 70);
  EXPECT_EQ(frame.delay_den, 1);
  EXPECT_EQ(zip2apng_frame_set_delay_ms(&frame, 65537), ZIP2APNG_ERROR_INEXACT_DELAY);
  EXPECT_EQ(frame.delay_num, 70);
  EXPECT_EQ(zip2apng_frame_set_delay_ms(nullptr, 5), ZIP2APNG_ERROR_INVALID_ARGUMENT);
}

TEST(CInterface, RefusesBadOptions) {
  Output output;
  // Not null, so that the test sees create clear it.
  auto* encoder = reinterpret_cast<zip2apng_encoder*>(&output);
  zip2apng_options options = zip2apng_default_options();
  options.level = 4;
  EXPECT_EQ(zip2apng_encoder_create(&options, collect, &output, &encoder),
            ZIP2APNG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(encoder, nullptr);
  options = zip2apng_default_options();
  options.depth = 12;
  EXPECT_EQ(zip2apng_encoder_create(&options, collect, &output, &encoder),
            ZIP2APNG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zip2apng_encoder_create(nullptr, nullptr, &output, &encoder),
            ZIP2APNG_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zip2apng_encoder_create(nullptr, collect, &output, nullptr),
            ZIP2APNG_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(zip2apng_encoder_message(nullptr), "");
  zip2apng_encoder_free(nullptr);
}

// Each refusal: its status, the encoder's message, and nothing written.
TEST(CInterface, RefusesBadFramesWithTheirReasons) {
  const uint8_t pixels[64] = {};
  auto frameOf = [&](uint32_t width, uint32_t height) {
    zip2apng_frame frame = zip2apng_default_frame();
    frame.width = width;
    frame.height = height;
    frame.layout = ZIP2APNG_RGBA8;
    frame.pixels = pixels;
    return frame;
  };
  struct Case {
    const char* name;
    zip2apng_frame frame;
    zip2apng_status status;
    const char* message;
  };
  zip2apng_frame noPixels = frameOf(2, 2);
  noPixels.pixels = nullptr;
  zip2apng_frame badLayout = frameOf(2, 2);
  badLayout.layout = static_cast<zip2apng_layout>(9);
  zip2apng_frame shortStride = frameOf(2, 2);
  shortStride.stride = 7;
  const Case cases[] = {
      {"no pixels", noPixels, ZIP2APNG_ERROR_INVALID_ARGUMENT, "no frame or no pixels"},
      {"layout", badLayout, ZIP2APNG_ERROR_INVALID_ARGUMENT, "frame 0: unknown layout 9"},
      {"empty", frameOf(0, 2), ZIP2APNG_ERROR_INVALID_ARGUMENT, "frame 0: empty size 0x2"},
      {"stride", shortStride, ZIP2APNG_ERROR_INVALID_ARGUMENT,
       "frame 0: stride 7 is shorter than a row of 8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder encoder(zip2apng_default_options());
    EXPECT_EQ(encoder.Add(c.frame), c.status);
    EXPECT_EQ(encoder.Message(), c.message);
  }

  // What the writer refuses at finish: a frame beyond the canvas, an unknown
  // operation; then too many frames, too few, none.
  struct FinishCase {
    const char* name;
    std::vector<zip2apng_frame> frames;
    size_t frameCount;
    zip2apng_status status;
    std::string message;
  };
  zip2apng_frame offCanvas = frameOf(2, 2);
  offCanvas.x_offset = 1;
  zip2apng_frame badDispose = frameOf(2, 2);
  badDispose.dispose_op = 3;
  // Frames after the refused one, more than the two threads compress ahead.
  std::vector<zip2apng_frame> offCanvasEarly = {frameOf(2, 2), offCanvas};
  offCanvasEarly.resize(12, frameOf(2, 2));
  const FinishCase finishCases[] = {
      {"off the canvas",
       {frameOf(2, 2), offCanvas},
       0,
       ZIP2APNG_ERROR_INVALID_FRAME,
       "apng: invalid format: frame 1 of 2x2 at (1, 0) does not lie within the 2x2 canvas"},
      {"off the canvas, ten frames after it", offCanvasEarly, 0, ZIP2APNG_ERROR_INVALID_FRAME,
       "apng: invalid format: frame 1 of 2x2 at (1, 0) does not lie within the 2x2 canvas"},
      {"dispose",
       {badDispose},
       0,
       ZIP2APNG_ERROR_INVALID_FRAME,
       "apng: invalid format: frame 0 has dispose_op 3, beyond 2"},
      {"too few", {frameOf(2, 2)}, 2, ZIP2APNG_ERROR_INVALID_FRAME, "1 of 2 frames added"},
      {"none",
       {},
       0,
       ZIP2APNG_ERROR_INVALID_FRAME,
       "apng: invalid format: animation has no frames"},
  };
  for (const FinishCase& c : finishCases) {
    for (unsigned level : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << c.name << " at level " << level);
      Encoder encoder(optionsAt(level, c.frameCount));
      for (const zip2apng_frame& frame : c.frames) ASSERT_EQ(encoder.Add(frame), ZIP2APNG_OK);
      EXPECT_EQ(zip2apng_encoder_finish(encoder.encoder), c.status);
      EXPECT_EQ(encoder.Message(), c.message);
      if (level == 0) {
        EXPECT_TRUE(encoder.output.bytes.empty());
      }
      EXPECT_EQ(encoder.Add(frameOf(2, 2)), ZIP2APNG_ERROR_FINISHED);
      EXPECT_EQ(zip2apng_encoder_finish(encoder.encoder), ZIP2APNG_ERROR_FINISHED);
      EXPECT_EQ(encoder.Message(), "the encoder has finished");
    }
  }

  Encoder counted(optionsAt(2, 1));
  EXPECT_EQ(counted.Add(frameOf(2, 2)), ZIP2APNG_OK);
  EXPECT_EQ(counted.Add(frameOf(2, 2)), ZIP2APNG_ERROR_INVALID_FRAME);
  EXPECT_EQ(counted.Message(), "frame 1: more than the 1 frames the options give");
}

// A failing callback ends the stream: its errno's text, and no call after it.
TEST(CInterface, AFailingCallbackStopsTheStream) {
  const uint8_t pixels[16] = {1, 2, 3, 4};
  for (unsigned level : {0u, 2u}) {
    SCOPED_TRACE(level);
    Encoder encoder(optionsAt(level));
    encoder.output.failAt = 3;
    zip2apng_frame frame = zip2apng_default_frame();
    frame.width = 2;
    frame.height = 2;
    frame.layout = ZIP2APNG_RGBA8;
    frame.pixels = pixels;
    ASSERT_EQ(encoder.Add(frame), ZIP2APNG_OK);
    ASSERT_EQ(encoder.Add(frame), ZIP2APNG_OK);
    EXPECT_EQ(zip2apng_encoder_finish(encoder.encoder), ZIP2APNG_ERROR_WRITE);
    EXPECT_EQ(encoder.Message(), "write: " + std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(encoder.output.calls, 3u);
  }
}

TEST(CInterface, EveryStatusHasAText) {
  for (int status = ZIP2APNG_OK; status <= ZIP2APNG_ERROR_FINISHED; ++status) {
    SCOPED_TRACE(status);
    EXPECT_STRNE(zip2apng_status_text(static_cast<zip2apng_status>(status)), "unknown status");
  }
  EXPECT_STREQ(zip2apng_status_text(ZIP2APNG_ERROR_INVALID_FRAME), "invalid frame");
  EXPECT_STREQ(zip2apng_status_text(static_cast<zip2apng_status>(99)), "unknown status");
}

}  // namespace
}  // namespace zip2apng::c_api_test
