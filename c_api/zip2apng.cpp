// The C interface over the APNG writer: frames are copied into pictures of the
// writer's model as they come (or, borrowed, at finish on the encoder's
// threads), and surveyed for the stream's kind and written at finish, when
// every frame is known.
#include "c_api/zip2apng.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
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

// Where a frame's rows lie in the caller's memory, and how they are laid out.
struct CallerRows {
  const uint8_t* pixels = nullptr;
  size_t stride = 0;
  uint32_t width = 0, height = 0;
  const LayoutFacts* facts = nullptr;
};

// Rows of more than 256 colours, which indexedPicture does not take.
constinit const apng::Error errManyColours{"more than 256 colours"};

// 8-bit RGB or RGBA rows as palette indices, the colours in the order they
// first appear: a quarter of a copy's bytes, read by the writer as it reads
// the colours themselves. errManyColours once a 257th colour comes.
template <size_t channels>
apng::Result<apng::Picture> indexedPicture(const CallerRows& rows) {
  const size_t width = rows.width;
  const std::optional<size_t> count = CheckedMul(width, size_t{rows.height});
  if (!count) return {{}, apng::ErrOutOfMemory};
  auto [indices, err] = apng::ByteBuffer::ForOverwrite(*count);
  if (err) return {{}, err};
  std::vector<apng::PaletteColour> palette;
  palette.reserve(256);
  // An open table of the colours seen: 1 << 32 | colour, 0 where empty.
  constexpr unsigned slotBits = 10;
  constexpr size_t slotMask = (size_t{1} << slotBits) - 1;
  std::array<uint64_t, size_t{1} << slotBits> slots{};
  std::array<uint8_t, size_t{1} << slotBits> slotIndex{};
  uint32_t last = 0;
  uint8_t lastIndex = 0;
  bool seenAny = false;
  for (size_t y = 0; y < rows.height; ++y) {
    const uint8_t* from = rows.pixels + y * rows.stride;
    uint8_t* to = indices.data() + y * width;
    for (size_t x = 0; x < width; ++x, from += channels) {
      const uint8_t alpha = channels == 4 ? from[3] : uint8_t{255};
      const uint32_t colour = uint32_t{from[0]} | uint32_t{from[1]} << 8 | uint32_t{from[2]} << 16 |
                              uint32_t{alpha} << 24;
      if (!seenAny || colour != last) {
        const uint64_t stored = uint64_t{1} << 32 | colour;
        size_t slot = (colour * 0x9E3779B1u) >> (32 - slotBits);
        while (slots[slot] != 0 && slots[slot] != stored) slot = (slot + 1) & slotMask;
        if (slots[slot] == 0) {
          if (palette.size() == 256) return {{}, errManyColours};
          slots[slot] = stored;
          slotIndex[slot] = static_cast<uint8_t>(palette.size());
          palette.push_back({from[0], from[1], from[2], alpha, true});
        }
        last = colour;
        lastIndex = slotIndex[slot];
        seenAny = true;
      }
      to[x] = lastIndex;
    }
  }
  apng::Picture picture;
  picture.bounds = {0, 0, int64_t{rows.width}, int64_t{rows.height}};
  picture.layout = apng::PixelLayout::Paletted;
  picture.palette = std::move(palette);
  picture.knownOpaque = channels < 4;
  picture.pixels = {.bytes = std::move(indices), .stride = width};
  return {std::move(picture), {}};
}

// A frame's rows copied into a picture: packed, 16-bit samples big-endian,
// RGB given an opaque alpha; with `indexed`, 8-bit colour of at most 256
// colours as palette indices.
apng::Result<apng::Picture> copyPicture(const CallerRows& rows, bool indexed) {
  const LayoutFacts& facts = *rows.facts;
  if (indexed && facts.sampleBytes == 1 && facts.channels >= 3) {
    auto made = facts.channels == 3 ? indexedPicture<3>(rows) : indexedPicture<4>(rows);
    if (made.err != errManyColours) return made;
  }
  apng::Picture picture;
  picture.bounds = {0, 0, int64_t{rows.width}, int64_t{rows.height}};
  picture.layout = facts.picture;
  picture.knownOpaque = facts.channels < 4;
  const size_t outChannels = facts.channels == 3 ? 4 : facts.channels;
  const std::optional<size_t> outRow = CheckedMul(rows.width, outChannels * facts.sampleBytes);
  const std::optional<size_t> outBytes = outRow ? CheckedMul(*outRow, rows.height) : std::nullopt;
  if (!outBytes) return {{}, apng::ErrOutOfMemory};
  auto [bytes, err] = apng::ByteBuffer::ForOverwrite(*outBytes);
  if (err) return {{}, err};
  for (size_t y = 0; y < rows.height; ++y) {
    const uint8_t* from = rows.pixels + y * rows.stride;
    uint8_t* to = bytes.data() + y * *outRow;
    if (facts.sampleBytes == 1 && facts.channels != 3) {
      std::memcpy(to, from, *outRow);
      continue;
    }
    if (facts.sampleBytes == 1) {
      for (size_t x = 0; x < rows.width; ++x) {
        to[4 * x] = from[3 * x];
        to[4 * x + 1] = from[3 * x + 1];
        to[4 * x + 2] = from[3 * x + 2];
        to[4 * x + 3] = 255;
      }
      continue;
    }
    for (size_t x = 0; x < rows.width; ++x) {
      for (size_t c = 0; c < outChannels; ++c) {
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

// Starts up to `count` threads running `body` into `pool`: fewer when the
// system gives no more, and those there are then do the work.
template <typename Body>
void startThreads(std::vector<std::jthread>& pool, size_t count, const Body& body) {
  pool.reserve(count);
  for (size_t t = 0; t < count; ++t) {
    try {
      pool.emplace_back(body);
    } catch (const std::system_error&) {
      return;
    }
  }
}

// Runs `work(k)`, which returns an error, for every k below `count` on up to
// `threads` threads (0: one a processor), the calling thread among them; the
// first failure in k's order is returned, memory that runs out on a thread
// as ErrOutOfMemory.
template <typename Work>
apng::Error runOnThreads(size_t count, unsigned threads, const Work& work) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<apng::Error> errors(count);
  std::atomic<size_t> next = 0;
  auto drain = [&] {
    for (size_t k = next++; k < count; k = next++) {
      try {
        errors[k] = work(k);
      } catch (const std::bad_alloc&) {
        errors[k] = apng::ErrOutOfMemory;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    startThreads(helpers, std::min<size_t>(threads, count) - (count == 0 ? 0 : 1), drain);
    drain();
  }
  for (const apng::Error& err : errors) {
    if (err) return err;
  }
  return {};
}

// Copies each frame's borrowed rows (`borrowed`, empty when the frames were
// copied as they came) into its picture as level 0 takes it, on `threads`
// threads; the first failure in play order is returned.
apng::Error copyBorrowed(std::vector<apng::AnimationFrame>& frames,
                         const std::vector<CallerRows>& borrowed, unsigned threads) {
  if (borrowed.empty()) return {};
  return runOnThreads(frames.size(), threads, [&](size_t k) {
    auto [picture, err] = copyPicture(borrowed[k], false);
    frames[k].image = std::move(picture);
    return err;
  });
}

// The survey of every frame's pixels, for the optimising levels: each frame's
// facts gathered on `threads` threads (its borrowed rows copied first, while
// they are at hand), then joined in play order. The first failure in play
// order is returned.
apng::Error surveyPixels(apng::FrameSurvey& survey, std::vector<apng::AnimationFrame>& frames,
                         const std::vector<CallerRows>& borrowed, unsigned depth,
                         unsigned threads) {
  std::vector<apng::FrameFacts> facts(frames.size());
  if (apng::Error err = runOnThreads(frames.size(), threads, [&](size_t k) {
        if (!borrowed.empty()) {
          auto [copied, copyErr] = copyPicture(borrowed[k], true);
          frames[k].image = std::move(copied);
          if (copyErr) return copyErr;
        }
        const apng::Picture& picture = frames[k].image;
        facts[k] = {.bounds = picture.bounds,
                    .layout = picture.layout,
                    .palette = picture.palette,
                    .opaque = zip2apng::image::IsOpaque(picture)};
        return apng::AddPixelFacts(facts[k], picture, depth);
      })) {
    return err;
  }
  for (const apng::FrameFacts& frame : facts) apng::Survey(survey, frame);
  return {};
}

// Compresses `frames` for `writer` on `threads` threads (0: one a processor),
// each with a scratch of its own, at most two a thread ahead of the oldest
// frame not yet written, while the calling thread writes them in play order
// as they come; each frame's pixels go once it is compressed. At the
// optimising levels a compressed frame carries its pixels in the stream's
// samples, not a stream in its scratch, so a scratch serves its thread's next
// frame at once. The first failure in play order is returned.
apng::Error compressInOrder(apng::FrameEncoder& writer, std::vector<apng::AnimationFrame>& frames,
                            unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const size_t count = frames.size();
  auto oneByOne = [&]() -> apng::Error {
    apng::FrameEncoder::Scratch scratch;
    for (size_t k = 0; k < count; ++k) {
      auto [compressed, err] = writer.Compress(k, frames[k], scratch);
      frames[k] = {};
      if (err) return err;
      if (apng::Error addErr = writer.AddCompressed(compressed)) return addErr;
    }
    return {};
  };
  const size_t workers = std::min<size_t>(threads, count);
  if (workers <= 1) return oneByOne();
  const size_t window = 2 * workers;
  std::vector<apng::Result<apng::CompressedFrame>> done(count);
  std::vector<bool> ready(count, false);
  std::mutex lock;
  std::condition_variable changed;
  size_t written = 0;
  bool stopping = false;
  std::atomic<size_t> next = 0;
  auto work = [&] {
    apng::FrameEncoder::Scratch scratch;
    for (size_t k = next++; k < count; k = next++) {
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return stopping || k < written + window; });
        if (stopping) return;
      }
      apng::Result<apng::CompressedFrame> result;
      try {
        result = writer.Compress(k, frames[k], scratch);
      } catch (const std::bad_alloc&) {
        result.err = apng::ErrOutOfMemory;
      }
      frames[k] = {};
      const std::lock_guard<std::mutex> hold(lock);
      done[k] = std::move(result);
      ready[k] = true;
      changed.notify_all();
    }
  };
  apng::Error failure;
  {
    std::vector<std::jthread> pool;
    startThreads(pool, workers, work);
    if (pool.empty()) return oneByOne();  // the system gives no thread at all
    // However the writing ends, by an exception too, the workers stop waiting
    // before they are joined.
    const auto stopWorkers = [&] {
      const std::lock_guard<std::mutex> hold(lock);
      stopping = true;
      changed.notify_all();
    };
    const struct StopOnExit {
      const decltype(stopWorkers)& stop;
      ~StopOnExit() { stop(); }
    } stopOnExit{stopWorkers};
    for (size_t k = 0; k < count && !failure; ++k) {
      apng::Result<apng::CompressedFrame> frame;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return ready[k]; });
        frame = std::move(done[k]);
      }
      failure = frame.err ? frame.err : writer.AddCompressed(frame.value);
      const std::lock_guard<std::mutex> hold(lock);
      written = k + 1;
      changed.notify_all();
    }
  }
  return failure;
}

}  // namespace

struct zip2apng_encoder {
  zip2apng_encoder(const zip2apng_options& chosen, zip2apng_write_fn write, void* user)
      : options(chosen), sink(write, user) {}

  zip2apng_options options;
  CallbackSink sink;
  std::vector<apng::AnimationFrame> frames;
  // With options.borrow_pixels, each frame's rows, copied into its picture at
  // finish.
  std::vector<CallerRows> borrowed;
  // The optimising levels' survey of every frame, taken at finish (level 0's
  // EncodeAnimation surveys the frames itself).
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
  return {.level = 2, .depth = 8, .loops = 0, .threads = 0, .frame_count = 0, .borrow_pixels = 0};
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
  const CallerRows rows{.pixels = static_cast<const uint8_t*>(frame->pixels),
                        .stride = stride,
                        .width = frame->width,
                        .height = frame->height,
                        .facts = &facts};
  apng::Picture picture;
  if (encoder->options.borrow_pixels != 0) {
    encoder->borrowed.push_back(rows);
  } else {
    // The optimising levels take 8-bit colour of few colours as indices,
    // which they read as the colours; level 0's stream follows the layout.
    auto [copied, err] = copyPicture(rows, encoder->options.level != 0);
    if (err) return encoder->FailWith(err);
    picture = std::move(copied);
  }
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
// level (OptimisationOfLevel), compressed on the encoder's threads and written
// in play order as they come, each frame's pixels gone once it is compressed.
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
  const std::vector<CallerRows> borrowed = std::move(encoder->borrowed);
  if (options.level == 0) {
    if (apng::Error err = copyBorrowed(frames, borrowed, options.threads)) {
      return encoder->FailWith(err);
    }
    const apng::Animation animation{.frames = std::move(frames), .num_plays = options.loops};
    if (apng::Error err =
            apng::EncodeAnimation(encoder->sink, animation, {.threads = options.threads})) {
      return encoder->FailWith(err);
    }
    return ZIP2APNG_OK;
  }
  if (apng::Error err =
          surveyPixels(encoder->survey, frames, borrowed, options.depth, options.threads)) {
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
  if (apng::Error err = compressInOrder(*writer, frames, options.threads)) {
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
