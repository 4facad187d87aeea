#include "frames2apng/conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <future>

#include "apng_writer/apng_writer.h"
#include "base/file.h"
#include "frames2apng/input.h"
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

// Decoded frames in play order, a window of up to `threads` being decoded at
// once: the entries are read on the calling thread (the archive is not safe to
// read from two), decoded on their own threads, and handed on in order.
class DecodeWindow {
 public:
  DecodeWindow(const Input& input, const std::vector<PlannedFrame>& frames, unsigned threads)
      : input_(input), frames_(frames), threads_(threads) {}

  // Frame `next` in order, decoded, or its failure as "ENTRY: message".
  base::Result<image::DecodedImage> Next(uint64_t& bytesIn) {
    while (pending_.size() < threads_ && started_ < frames_.size()) {
      const size_t entry = frames_[started_++].entry;
      auto [bytes, readErr] = input_.Read(entry);
      if (readErr) return {{}, readErr};
      bytesIn += bytes.size();
      pending_.push_back(std::async(std::launch::async, [this, entry, data = std::move(bytes)] {
        auto decoded = image::Decode(data.span());
        if (decoded.err)
          return base::Result<image::DecodedImage>{{},
                                                   entryError(input_.Names()[entry], decoded.err)};
        return base::Result<image::DecodedImage>{std::move(decoded.image), {}};
      }));
    }
    base::Result<image::DecodedImage> result = pending_.front().get();
    pending_.pop_front();
    return result;
  }

 private:
  const Input& input_;
  const std::vector<PlannedFrame>& frames_;
  const size_t threads_;
  size_t started_ = 0;
  std::deque<std::future<base::Result<image::DecodedImage>>> pending_;
};

}  // namespace

// Every frame is decoded twice: once for the survey the stream's kind rests on
// (opacity, layouts, palettes), once to be written. So no more than the
// window's frames are ever held.
base::Error Convert(const ConversionSettings& settings, const std::string& inputPath,
                    const std::string& output, const ProgressReport& progress,
                    ConversionSizes& sizes) {
  auto [input, openErr] = Input::Open(inputPath);
  if (openErr) return openErr;
  auto [frames, planErr] = planFrames(settings, input);
  if (planErr) return planErr;

  apng_writer::FrameSurvey survey;
  uint64_t surveyedBytes = 0;
  {
    DecodeWindow window(input, frames, settings.threads);
    for (size_t i = 0; i < frames.size(); ++i) {
      auto [image, err] = window.Next(surveyedBytes);
      if (err) return err;
      apng_writer::Survey(survey, image);
    }
  }

  TemporaryOutput temporary;
  if (base::Error err = temporary.Create(output)) return err;
  CountingSink sink(temporary.Descriptor(), output);
  const apng_writer::StreamSettings stream{.rule = settings.level == 0
                                                       ? apng_writer::KindRule::FirstFrame
                                                       : apng_writer::KindRule::Lossless,
                                           .depth = settings.depth,
                                           .num_plays = settings.loops};
  auto [encoder, startErr] = apng_writer::FrameEncoder::Start(sink, survey, stream);
  if (startErr) return startErr;
  DecodeWindow window(input, frames, settings.threads);
  for (size_t i = 0; i < frames.size(); ++i) {
    auto [image, err] = window.Next(sizes.bytesIn);
    if (err) return err;
    const std::string& name = input.Names()[frames[i].entry];
    if (base::Error addErr = encoder->Add({.image = std::move(image),
                                           .delay_num = frames[i].delay.num,
                                           .delay_den = frames[i].delay.den})) {
      return entryError(name, addErr);
    }
    progress(i + 1, frames.size());
  }
  if (base::Error err = encoder->Finish()) return err;
  if (base::Error err = temporary.Commit(output)) return err;
  sizes.bytesOut += sink.Written();
  return {};
}

}  // namespace zip2apng::frames2apng
