// The C interface over the APNG writer: frames are copied into pictures of the
// writer's model as they come, and surveyed for the stream's kind and written
// at finish, when every frame is known.
#include "c_api/zip2apng.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "apng_writer/apng_writer.h"
#include "base/checked_size.h"
#include "image/colour.h"

namespace {

using zip2apng::base::CheckedMul;

namespace apng = zip2apng::apng_writer;

// The text of each status, in their order.
constexpr const char* statusTexts[] = {
    "no error",
    "invalid argument",
    "invalid frame",
    "the delay cannot be written exactly as a fraction of a second with 16-bit terms",
    "out of memory",
    "the write callback failed",
    "the encoder has finished",
};

struct LayoutFacts {
  size_t channels;            // samples a pixel in the caller's rows
  size_t sampleBytes;         // 1 or 2
  apng::PixelLayout picture;  // what the writer takes
};

// The caller's layouts, in zip2apng_layout's order. Grey is kept as grey;
// colour becomes RGBA, opaque when the caller gave no alpha.
constexpr LayoutFacts layouts[] = {
    {1, 1, apng::PixelLayout::Gray8},         {1, 2, apng::PixelLayout::Gray16},
    {3, 1, apng::PixelLayout::Rgba8Straight}, {3, 2, apng::PixelLayout::Rgba16Straight},
    {4, 1, apng::PixelLayout::Rgba8Straight}, {4, 2, apng::PixelLayout::Rgba16Straight},
};

// Writes through the caller's callback, keeping the failure it gives so that
// finish can tell it from the writer's own.
class CallbackSink final : public apng::ByteSink {
 public:
  CallbackSink(zip2apng_write_fn write, void* user) : write_(write), user_(user) {}
  apng::Error Write(std::span<const uint8_t> bytes) override {
    if (bytes.empty()) return {};
    const int code = write_(user_, bytes.data(), bytes.size());
    if (code == 0) return {};
    failure_ = apng::Error::New("write: " + std::string(std::strerror(code)));
    return failure_;
  }
  const apng::Error& Failure() const { return failure_; }

 private:
  zip2apng_write_fn write_;
  void* user_;
  apng::Error failure_;
};

// A frame's rows copied into a picture: packed, 16-bit samples big-endian,
// RGB given an opaque alpha.
apng::Result<apng::Picture> copyPicture(const zip2apng_frame& frame, const LayoutFacts& facts,
                                        size_t stride) {
  apng::Picture picture;
  picture.bounds = {0, 0, int64_t{frame.width}, int64_t{frame.height}};
  picture.layout = facts.picture;
  picture.knownOpaque = facts.channels < 4;
  const size_t outChannels = facts.channels == 3 ? 4 : facts.channels;
  const std::optional<size_t> outRow = CheckedMul(frame.width, outChannels * facts.sampleBytes);
  const std::optional<size_t> outBytes = outRow ? CheckedMul(*outRow, frame.height) : std::nullopt;
  if (!outBytes) return {{}, apng::ErrOutOfMemory};
  auto [bytes, err] = apng::ByteBuffer::ForOverwrite(*outBytes);
  if (err) return {{}, err};
  const auto* in = static_cast<const uint8_t*>(frame.pixels);
  for (size_t y = 0; y < frame.height; ++y) {
    const uint8_t* from = in + y * stride;
    uint8_t* to = bytes.data() + y * *outRow;
    if (facts.sampleBytes == 1 && facts.channels != 3) {
      std::memcpy(to, from, *outRow);
      continue;
    }
    if (facts.sampleBytes == 1) {
      for (size_t x = 0; x < frame.width; ++x) {
        to[4 * x] = from[3 * x];
        to[4 * x + 1] = from[3 * x + 1];
        to[4 * x + 2] = from[3 * x + 2];
        to[4 * x + 3] = 255;
      }
      continue;
    }
    for (size_t x = 0; x < frame.width; ++x) {
      for (size_t c = 0; c < outChannels; ++c) {
        if (facts.sampleBytes == 1) {
          *to++ = c < facts.channels ? from[x * facts.channels + c] : uint8_t{255};
          continue;
        }
        uint16_t sample = 0xffff;
        if (c < facts.channels) std::memcpy(&sample, from + (x * facts.channels + c) * 2, 2);
        *to++ = static_cast<uint8_t>(sample >> 8);
        *to++ = static_cast<uint8_t>(sample);
      }
    }
  }
  picture.pixels = {.bytes = std::move(bytes), .stride = *outRow};
  return {std::move(picture), {}};
}

// Runs `work(k)` for every k below `count` on up to `threads` threads (0: one
// a processor), the calling thread among them.
template <typename Work>
void runOnThreads(size_t count, unsigned threads, const Work& work) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<size_t> next = 0;
  auto drain = [&] {
    for (size_t k = next++; k < count; k = next++) work(k);
  };
  std::vector<std::jthread> workers;
  const size_t helpers = std::min<size_t>(threads, count) - (count == 0 ? 0 : 1);
  workers.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) {
    try {
      workers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: those there are do the work
    }
  }
  drain();
}

// The survey of every frame's pixels, for the optimising levels: each frame's
// facts gathered on `threads` threads, then joined in play order. The first
// failure in play order is returned.
apng::Error surveyPixels(apng::FrameSurvey& survey, const std::vector<apng::AnimationFrame>& frames,
                         unsigned depth, unsigned threads) {
  std::vector<apng::FrameFacts> facts(frames.size());
  std::vector<apng::Error> errors(frames.size());
  runOnThreads(frames.size(), threads, [&](size_t k) {
    const apng::Picture& picture = frames[k].image;
    facts[k] = {.bounds = picture.bounds,
                .layout = picture.layout,
                .palette = picture.palette,
                .opaque = zip2apng::image::IsOpaque(picture)};
    errors[k] = apng::AddPixelFacts(facts[k], picture, depth);
  });
  for (size_t k = 0; k < frames.size(); ++k) {
    if (errors[k]) return errors[k];
    apng::Survey(survey, facts[k]);
  }
  return {};
}

// Compresses `frames` for `writer`, a batch of one frame a thread at a time
// (`threads` 0: one a processor), each thread with a scratch of its own, and
// writes each batch in play order; each frame's pixels go once it is
// compressed. The first failure in play order is returned.
apng::Error compressInBatches(apng::FrameEncoder& writer, std::vector<apng::AnimationFrame>& frames,
                              unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<apng::FrameEncoder::Scratch> scratches(std::min<size_t>(threads, frames.size()));
  std::vector<apng::Result<apng::CompressedFrame>> batch(scratches.size());
  for (size_t first = 0; first < frames.size(); first += scratches.size()) {
    const size_t count = std::min(scratches.size(), frames.size() - first);
    auto compress = [&](size_t k) {
      batch[k] = writer.Compress(first + k, frames[first + k], scratches[k]);
      frames[first + k] = {};
    };
    {
      // The calling thread compresses the batch's first frame itself.
      std::vector<std::jthread> workers;
      workers.reserve(count - 1);
      for (size_t k = 1; k < count; ++k) {
        try {
          workers.emplace_back(compress, k);
        } catch (const std::system_error&) {
          compress(k);  // the system gives no thread: this one does it
        }
      }
      compress(0);
    }
    for (size_t k = 0; k < count; ++k) {
      if (batch[k].err) return batch[k].err;
      if (apng::Error err = writer.AddCompressed(batch[k].value)) return err;
    }
  }
  return {};
}

}  // namespace

struct zip2apng_encoder {
  zip2apng_encoder(const zip2apng_options& chosen, zip2apng_write_fn write, void* user)
      : options(chosen), sink(write, user) {}

  zip2apng_options options;
  CallbackSink sink;
  std::vector<apng::AnimationFrame> frames;
  apng::FrameSurvey survey;
  bool finished = false;
  std::string message;

  zip2apng_status Fail(zip2apng_status status, std::string text) {
    message = std::move(text);
    return status;
  }
  // The status of a writer's error: the sink's failure, out of memory, or a
  // frame it refuses.
  zip2apng_status FailWith(const apng::Error& err) {
    message = std::string(err.Text());
    if (err == sink.Failure()) return ZIP2APNG_ERROR_WRITE;
    if (err == apng::ErrOutOfMemory) return ZIP2APNG_ERROR_OUT_OF_MEMORY;
    return ZIP2APNG_ERROR_INVALID_FRAME;
  }
};

extern "C" {

const char* zip2apng_status_text(zip2apng_status status) {
  const auto index = static_cast<size_t>(status);
  return index < std::size(statusTexts) ? statusTexts[index] : "unknown status";
}

zip2apng_options zip2apng_default_options(void) {
  return {.level = 2, .depth = 8, .loops = 0, .threads = 0, .frame_count = 0};
}

zip2apng_frame zip2apng_default_frame(void) {
  zip2apng_frame frame{};
  frame.delay_num = apng::defaultDelayNum;
  frame.delay_den = apng::defaultDelayDen;
  return frame;
}

zip2apng_status zip2apng_frame_set_delay_ms(zip2apng_frame* frame, uint64_t milliseconds) {
  if (frame == nullptr) return ZIP2APNG_ERROR_INVALID_ARGUMENT;
  apng::AnimationFrame timed;
  if (apng::SetDelayMs(timed, milliseconds)) return ZIP2APNG_ERROR_INEXACT_DELAY;
  frame->delay_num = timed.delay_num;
  frame->delay_den = timed.delay_den;
  return ZIP2APNG_OK;
}

zip2apng_status zip2apng_encoder_create(const zip2apng_options* options, zip2apng_write_fn write,
                                        void* user, zip2apng_encoder** encoder) {
  if (encoder == nullptr) return ZIP2APNG_ERROR_INVALID_ARGUMENT;
  *encoder = nullptr;
  const zip2apng_options chosen = options ? *options : zip2apng_default_options();
  if (write == nullptr || chosen.level > 3 || (chosen.depth != 8 && chosen.depth != 16)) {
    return ZIP2APNG_ERROR_INVALID_ARGUMENT;
  }
  *encoder = new (std::nothrow) zip2apng_encoder(chosen, write, user);
  return *encoder ? ZIP2APNG_OK : ZIP2APNG_ERROR_OUT_OF_MEMORY;
}

zip2apng_status zip2apng_encoder_add_frame(zip2apng_encoder* encoder,
                                           const zip2apng_frame* frame) try {
  if (encoder == nullptr) return ZIP2APNG_ERROR_INVALID_ARGUMENT;
  encoder->message.clear();
  if (encoder->finished) return encoder->Fail(ZIP2APNG_ERROR_FINISHED, "the encoder has finished");
  if (frame == nullptr || frame->pixels == nullptr) {
    return encoder->Fail(ZIP2APNG_ERROR_INVALID_ARGUMENT, "no frame or no pixels");
  }
  // Frames are counted from 0, as the writer's messages count them.
  const size_t index = encoder->frames.size();
  const std::string name = "frame " + std::to_string(index) + ": ";
  if (encoder->options.frame_count != 0 && index == encoder->options.frame_count) {
    return encoder->Fail(ZIP2APNG_ERROR_INVALID_FRAME,
                         name + "more than the " + std::to_string(encoder->options.frame_count) +
                             " frames the options give");
  }
  const auto layoutIndex = static_cast<size_t>(frame->layout);
  if (layoutIndex >= std::size(layouts)) {
    return encoder->Fail(ZIP2APNG_ERROR_INVALID_ARGUMENT,
                         name + "unknown layout " + std::to_string(layoutIndex));
  }
  if (frame->width == 0 || frame->height == 0) {
    return encoder->Fail(
        ZIP2APNG_ERROR_INVALID_ARGUMENT,
        name + "empty size " + std::to_string(frame->width) + "x" + std::to_string(frame->height));
  }
  const LayoutFacts& facts = layouts[layoutIndex];
  const std::optional<size_t> rowBytes =
      CheckedMul(frame->width, facts.channels * facts.sampleBytes);
  if (!rowBytes) return encoder->Fail(ZIP2APNG_ERROR_OUT_OF_MEMORY, name + "out of memory");
  const size_t stride = frame->stride == 0 ? *rowBytes : frame->stride;
  if (stride < *rowBytes) {
    return encoder->Fail(ZIP2APNG_ERROR_INVALID_ARGUMENT,
                         name + "stride " + std::to_string(stride) + " is shorter than a row of " +
                             std::to_string(*rowBytes) + " bytes");
  }
  auto [picture, err] = copyPicture(*frame, facts, stride);
  if (err) return encoder->FailWith(err);
  // Level 0 needs only the layout and opacity; the optimising levels, which
  // reduce colours, merge repeats and choose alpha from every frame's pixels,
  // survey them all at finish, on the encoder's threads.
  if (encoder->options.level == 0) apng::Survey(encoder->survey, picture);
  encoder->frames.push_back({.image = std::move(picture),
                             .x_offset = frame->x_offset,
                             .y_offset = frame->y_offset,
                             .delay_num = frame->delay_num,
                             .delay_den = frame->delay_den,
                             .dispose_op = frame->dispose_op,
                             .blend_op = frame->blend_op});
  return ZIP2APNG_OK;
} catch (const std::bad_alloc&) {
  return encoder->Fail(ZIP2APNG_ERROR_OUT_OF_MEMORY, "out of memory");
}

// Level 0 is EncodeAnimation's stream; the others are the lossless kind at the
// chosen depth, with frames2apng's row filters and deflate level of that -O
// level (OptimisationOfLevel), written one batch of frames at a time so that each frame's
// pixels go as soon as it is compressed.
zip2apng_status zip2apng_encoder_finish(zip2apng_encoder* encoder) try {
  if (encoder == nullptr) return ZIP2APNG_ERROR_INVALID_ARGUMENT;
  encoder->message.clear();
  if (encoder->finished) return encoder->Fail(ZIP2APNG_ERROR_FINISHED, "the encoder has finished");
  encoder->finished = true;
  const zip2apng_options& options = encoder->options;
  if (options.frame_count != 0 && encoder->frames.size() != options.frame_count) {
    return encoder->Fail(ZIP2APNG_ERROR_INVALID_FRAME,
                         std::to_string(encoder->frames.size()) + " of " +
                             std::to_string(options.frame_count) + " frames added");
  }
  std::vector<apng::AnimationFrame> frames = std::move(encoder->frames);
  if (options.level == 0) {
    const apng::Animation animation{.frames = std::move(frames), .num_plays = options.loops};
    if (apng::Error err =
            apng::EncodeAnimation(encoder->sink, animation, {.threads = options.threads})) {
      return encoder->FailWith(err);
    }
    return ZIP2APNG_OK;
  }
  if (apng::Error err = surveyPixels(encoder->survey, frames, options.depth, options.threads)) {
    return encoder->FailWith(err);
  }
  auto [writer, startErr] = apng::FrameEncoder::Start(
      encoder->sink, encoder->survey,
      {.rule = apng::KindRule::Lossless,
       .depth = options.depth,
       .num_plays = options.loops,
       .optimisation = apng::OptimisationOfLevel(options.level),
       .threads = options.threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                       : options.threads});
  if (startErr) return encoder->FailWith(startErr);
  if (apng::Error err = compressInBatches(*writer, frames, options.threads)) {
    return encoder->FailWith(err);
  }
  if (apng::Error err = writer->Finish()) return encoder->FailWith(err);
  return ZIP2APNG_OK;
} catch (const std::bad_alloc&) {
  return encoder->Fail(ZIP2APNG_ERROR_OUT_OF_MEMORY, "out of memory");
}

const char* zip2apng_encoder_message(const zip2apng_encoder* encoder) {
  return encoder ? encoder->message.c_str() : "";
}

void zip2apng_encoder_free(zip2apng_encoder* encoder) { delete encoder; }

}  // extern "C"
