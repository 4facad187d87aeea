#include "frames2apng/conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>

#include "apng_writer/apng_writer.h"
#include "base/file.h"
#include "frames2apng/input.h"
#include "frames2apng/ordered_window.h"
#include "image/colour.h"
#include "image/decode.h"

namespace zip2apng::frames2apng {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ownList = "animation.json";

struct PlannedFrame {
  size_t entry;  // its index in Input::Names()
  Delay delay;
};

bool isImageName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view extension : {".jpg", ".jpeg", ".png"}) {
    if (lower.size() > extension.size() && lower.ends_with(extension)) return true;
  }
  return false;
}

base::Error entryError(const std::string& name, const base::Error& err) {
  return base::Prefixed(name + ": ", err.Text());
}

// The frames and their delays: from the settings' list, the input's own
// animation.json, or every picture entry in order.
base::Result<std::vector<PlannedFrame>> planFrames(const ConversionSettings& settings,
                                                   const Input& input) {
  std::vector<ListedFrame> listed;
  if (settings.list) {
    listed = *settings.list;
  } else if (const std::optional<size_t> own = input.Find(std::string(ownList))) {
    auto [text, readErr] = input.Read(*own);
    if (readErr) return {{}, readErr};
    auto [frames, parseErr] = ParseFrameList(text.span());
    if (parseErr) return {{}, entryError(std::string(ownList), parseErr)};
    listed = std::move(frames);
  } else {
    for (const std::string& name : input.Names()) {
      if (!isImageName(name)) continue;
      if (listed.size() == maxFrames) {
        return {{}, base::Error::New("more than " + std::to_string(maxFrames) + " frames")};
      }
      listed.push_back({name, std::nullopt});
    }
    if (listed.empty()) return {{}, base::Error::New("no .jpg, .jpeg or .png entry")};
  }

  std::vector<PlannedFrame> planned;
  planned.reserve(listed.size());
  for (const ListedFrame& frame : listed) {
    const std::optional<size_t> entry = input.Find(frame.file);
    if (!entry) return {{}, base::Error::New(frame.file + ": no such entry")};
    auto [delay, delayErr] = DelayOf(frame.delayMs.value_or(settings.delayMs));
    if (delayErr) return {{}, entryError(frame.file, delayErr)};
    planned.push_back({*entry, delay});
  }
  return {std::move(planned), {}};
}

// The output's temporary file in the output's folder, removed unless it was
// renamed to the output.
class TemporaryOutput {
 public:
  TemporaryOutput() = default;
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  base::Error Create(const std::string& output) {
    const fs::path target(output);
    std::string hidden = target.filename().string();
    hidden.insert(0, 1, '.');
    hidden += ".XXXXXX";
    std::string pattern = (target.parent_path() / hidden).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return base::FileSystemError("create", pattern, errno);
    fd_ = base::FileDescriptor(fd);
    path_ = pattern;
    // mkostemp makes the file 0600; the output gets what a new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return base::FileSystemError("chmod", path_, errno);
    return {};
  }
  int Descriptor() const { return fd_.get(); }

  // Gives the file the output's name.
  base::Error Commit(const std::string& output) {
    if (::fsync(fd_.get()) != 0) return base::FileSystemError("write", output, errno);
    if (::rename(path_.c_str(), output.c_str()) != 0) {
      return base::FileSystemError("rename", output, errno);
    }
    path_.clear();
    return {};
  }

 private:
  base::FileDescriptor fd_;
  std::string path_;
};

// A sink that counts what reaches the file.
class CountingSink final : public base::ByteSink {
 public:
  CountingSink(int fd, const std::string& name) : file_(fd, name) {}
  base::Error Write(std::span<const uint8_t> bytes) override {
    written_ += bytes.size();
    return file_.Write(bytes);
  }
  uint64_t Written() const { return written_; }

 private:
  base::DescriptorSink file_;
  uint64_t written_ = 0;
};

// The input's entries, read from any thread one at a time: an archive is not
// safe to read from two at once.
class SharedInput {
 public:
  explicit SharedInput(const Input& input) : input_(input) {}

  base::Result<base::ByteBuffer> Read(size_t entry) {
    std::lock_guard lock(mutex_);
    return input_.Read(entry);
  }
  const std::string& NameOf(size_t entry) const { return input_.Names()[entry]; }

 private:
  const Input& input_;
  std::mutex mutex_;
};

// What the survey takes from one frame: from its headers where they show it
// to be opaque (JPEG always; PNG without alpha or tRNS) and its pixels are
// not asked for, else from its decoded pixels, with their facts at `depth`
// when `pixels`.
base::Result<apng_writer::FrameFacts> surveyFrame(SharedInput& input, size_t entry, bool pixels,
                                                  unsigned depth) {
  auto [bytes, readErr] = input.Read(entry);
  if (readErr) return {{}, readErr};
  if (!pixels) {
    if (std::optional<image::OpaqueOutline> outline = image::ReadOpaqueOutline(bytes.span())) {
      return {{.bounds = outline->bounds,
               .layout = outline->layout,
               .palette = std::move(outline->palette)},
              {}};
    }
  }
  auto [image, format, err] = image::Decode(bytes.span());
  if (err) return {{}, entryError(input.NameOf(entry), err)};
  apng_writer::FrameFacts facts{.bounds = image.bounds,
                                .layout = image.layout,
                                .palette = image.palette,
                                .opaque = image::IsOpaque(image)};
  if (pixels) {
    if (base::Error pixelErr = apng_writer::AddPixelFacts(facts, image, depth)) {
      return {{}, entryError(input.NameOf(entry), pixelErr)};
    }
  }
  return {std::move(facts), {}};
}

// The stream's settings at an -O level (apng_writer/levels.h); 0 is
// zip2apng's kind.
apng_writer::StreamSettings streamSettingsOf(const ConversionSettings& settings) {
  return {.rule = settings.level == 0 ? apng_writer::KindRule::FirstFrame
                                      : apng_writer::KindRule::Lossless,
          .depth = settings.depth,
          .num_plays = settings.loops,
          .optimisation = apng_writer::OptimisationOfLevel(settings.level),
          .threads = settings.threads};
}

// One frame decoded and compressed, waiting to be written.
struct ReadyFrame {
  base::Result<apng_writer::CompressedFrame> compressed;
  uint64_t bytesIn = 0;
};

ReadyFrame compressFrame(SharedInput& input, const PlannedFrame& planned, size_t index,
                         const apng_writer::FrameEncoder& encoder,
                         apng_writer::FrameEncoder::Scratch& scratch) {
  auto [bytes, readErr] = input.Read(planned.entry);
  if (readErr) return {{{}, readErr}};
  const std::string& name = input.NameOf(planned.entry);
  auto decoded = image::Decode(bytes.span());
  if (decoded.err) return {{{}, entryError(name, decoded.err)}, bytes.size()};
  auto compressed = encoder.Compress(index,
                                     {.image = std::move(decoded.image),
                                      .delay_num = planned.delay.num,
                                      .delay_den = planned.delay.den},
                                     scratch);
  if (compressed.err) compressed.err = entryError(name, compressed.err);
  return {std::move(compressed), bytes.size()};
}

}  // namespace

// Every frame is read twice: once for the survey the stream's kind rests on
// (opacity, layouts, palettes), from its headers where they suffice, and once
// to be written. Both passes run `threads` worker threads over a window of
// twice as many frames, each decoded and compressed there and written in play
// order, so that no more than the window's frames are ever held and the bytes
// are the same for every count.
base::Error Convert(const ConversionSettings& settings, const std::string& inputPath,
                    const std::string& output, const ProgressReport& progress,
                    ConversionSizes& sizes) {
  auto [input, openErr] = Input::Open(inputPath);
  if (openErr) return openErr;
  // Plain names, not structured bindings: clang before 16 cannot capture those in a lambda.
  const base::Result<std::vector<PlannedFrame>> planned = planFrames(settings, input);
  if (planned.err) return planned.err;
  const std::vector<PlannedFrame>& frames = planned.value;
  SharedInput shared(input);

  const apng_writer::StreamSettings stream = streamSettingsOf(settings);
  const bool pixels = stream.optimisation.reduceColours || stream.optimisation.mergeIdentical;
  apng_writer::FrameSurvey survey;
  {
    OrderedWindow<base::Result<apng_writer::FrameFacts>> window(
        frames.size(), settings.threads, [&](size_t index, size_t) {
          return surveyFrame(shared, frames[index].entry, pixels, settings.depth);
        });
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto& [facts, err] = window.Next();
      if (err) return err;
      apng_writer::Survey(survey, facts);
    }
  }

  TemporaryOutput temporary;
  if (base::Error err = temporary.Create(output)) return err;
  CountingSink sink(temporary.Descriptor(), output);
  const auto started = apng_writer::FrameEncoder::Start(sink, survey, stream);
  if (started.err) return started.err;
  apng_writer::FrameEncoder& encoder = *started.value;
  // A compressed frame's stream lies in its scratch until it is written: one
  // scratch a slot of the window.
  const size_t workers = std::min<size_t>(settings.threads, frames.size());
  std::vector<apng_writer::FrameEncoder::Scratch> scratches(
      OrderedWindow<ReadyFrame>::SlotsFor(frames.size(), workers));
  OrderedWindow<ReadyFrame> window(frames.size(), workers, [&](size_t index, size_t slot) {
    return compressFrame(shared, frames[index], index, encoder, scratches[slot]);
  });
  for (size_t i = 0; i < frames.size(); ++i) {
    const ReadyFrame& ready = window.Next();
    sizes.bytesIn += ready.bytesIn;
    if (ready.compressed.err) return ready.compressed.err;
    if (base::Error addErr = encoder.AddCompressed(ready.compressed.value)) {
      return entryError(input.Names()[frames[i].entry], addErr);
    }
    progress(i + 1, frames.size());
  }
  if (base::Error err = encoder.Finish()) return err;
  if (base::Error err = temporary.Commit(output)) return err;
  sizes.bytesOut += sink.Written();
  return {};
}

}  // namespace zip2apng::frames2apng
