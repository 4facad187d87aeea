// The WebAssembly module's C interface, which zip2apng.mjs calls: frames2apng's
// conversion of an archive or folder in the module's memory file system, and
// an encoder of RGBA frames handed over one at a time. Every call that can
// fail returns the library's error text, empty on success; the text stays
// valid until the next call.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "apng_writer/frame_encoder.h"
#include "apng_writer/levels.h"
#include "base/buffer_sink.h"
#include "frames2apng/conversion.h"
#include "frames2apng/frame_list.h"

namespace {

namespace apng = zip2apng::apng_writer;
namespace f2a = zip2apng::frames2apng;

// Hands the frames done to the caller's onConvertProgress, when it set one.
EM_JS(void, reportProgress, (double done, double total), {
  if (Module["onConvertProgress"]) Module["onConvertProgress"](done, total);
});

// frames2apng's stream settings for -O `level` (frames2apng/conversion.cpp).
apng::StreamSettings streamSettings(unsigned level, unsigned depth, uint64_t loops) {
  return {.rule = level == 0 ? apng::KindRule::FirstFrame : apng::KindRule::Lossless,
          .depth = depth,
          .num_plays = loops,
          .optimisation = apng::OptimisationOfLevel(level)};
}

// An RGBA picture (straight alpha, as ImageData holds it) borrowing `rgba`.
apng::Picture rgbaPicture(uint8_t* rgba, uint32_t width, uint32_t height) {
  apng::Picture picture;
  picture.bounds = {.max_x = width, .max_y = height};
  picture.layout = apng::PixelLayout::Rgba8Straight;
  picture.pixels = {.bytes = apng::ByteBuffer::Borrowed({rgba, size_t{width} * height * 4}),
                    .stride = size_t{width} * 4};
  return picture;
}

std::string convertError;

}  // namespace

// An encoding in progress: the survey of every frame, then the stream.
struct Zip2ApngEncoder {
  apng::FrameSurvey survey;
  zip2apng::base::BufferSink sink;
  std::unique_ptr<apng::FrameEncoder> encoder;
  std::string error;

  const char* Report(const zip2apng::base::Error& err) {
    error = err ? std::string(err.Text()) : std::string();
    return error.c_str();
  }
};

extern "C" {

// Converts `input` (an archive or a folder) into `output` as frames2apng does
// with the same settings; `list` is the --delays file's JSON text, or empty for
// the input's own list.
EMSCRIPTEN_KEEPALIVE const char* zip2apng_convert(const char* input, const char* output,
                                                  const char* list, uint32_t delayMs,
                                                  uint32_t loops, uint32_t depth, uint32_t level) {
  f2a::ConversionSettings settings{
      .delayMs = delayMs, .loops = loops, .depth = depth, .level = level, .threads = 1};
  const std::string listText(list);
  if (!listText.empty()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(listText.data());
    auto [frames, err] = f2a::ParseFrameList({bytes, listText.size()});
    if (err) {
      convertError = "delays: " + std::string(err.Text());
      return convertError.c_str();
    }
    settings.list = std::move(frames);
  }
  f2a::ConversionSizes sizes;
  const zip2apng::base::Error err = f2a::Convert(
      settings, input, output,
      [](size_t done, size_t total) {
        reportProgress(static_cast<double>(done), static_cast<double>(total));
      },
      sizes);
  convertError = err ? std::string(err.Text()) : std::string();
  return convertError.c_str();
}

EMSCRIPTEN_KEEPALIVE Zip2ApngEncoder* zip2apng_encoder_new() { return new Zip2ApngEncoder; }

EMSCRIPTEN_KEEPALIVE void zip2apng_encoder_free(Zip2ApngEncoder* encoder) { delete encoder; }

// Surveys the next frame; every frame is surveyed, in order, before the first
// is added. The optimising levels reduce colours, merge repeats and choose
// alpha from every frame's pixels; level 0 needs only the layout and opacity.
EMSCRIPTEN_KEEPALIVE const char* zip2apng_encoder_survey(Zip2ApngEncoder* encoder, uint8_t* rgba,
                                                         uint32_t width, uint32_t height,
                                                         uint32_t depth, uint32_t level) {
  const apng::Picture picture = rgbaPicture(rgba, width, height);
  if (level == 0) {
    apng::Survey(encoder->survey, picture);
    return encoder->Report({});
  }
  return encoder->Report(apng::SurveyPixels(encoder->survey, picture, depth));
}

EMSCRIPTEN_KEEPALIVE const char* zip2apng_encoder_start(Zip2ApngEncoder* encoder, uint32_t loops,
                                                        uint32_t depth, uint32_t level) {
  auto [started, err] = apng::FrameEncoder::Start(encoder->sink, encoder->survey,
                                                  streamSettings(level, depth, loops));
  encoder->encoder = std::move(started);
  return encoder->Report(err);
}

// Writes the next frame, shown for `delayMs` milliseconds.
EMSCRIPTEN_KEEPALIVE const char* zip2apng_encoder_add(Zip2ApngEncoder* encoder, uint8_t* rgba,
                                                      uint32_t width, uint32_t height,
                                                      uint32_t delayMs) {
  auto [delay, delayErr] = f2a::DelayOf(delayMs);
  if (delayErr) return encoder->Report(delayErr);
  return encoder->Report(encoder->encoder->Add(
      {.image = rgbaPicture(rgba, width, height), .delay_num = delay.num, .delay_den = delay.den}));
}

EMSCRIPTEN_KEEPALIVE const char* zip2apng_encoder_finish(Zip2ApngEncoder* encoder) {
  return encoder->Report(encoder->encoder->Finish());
}

// The stream written so far: its first byte and its length.
EMSCRIPTEN_KEEPALIVE const uint8_t* zip2apng_encoder_output(const Zip2ApngEncoder* encoder) {
  return encoder->sink.Bytes().data();
}
EMSCRIPTEN_KEEPALIVE size_t zip2apng_encoder_output_size(const Zip2ApngEncoder* encoder) {
  return encoder->sink.Bytes().size();
}

}  // extern "C"
