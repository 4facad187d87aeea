#include "frames2apng/frame_list.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "apng_writer/animation.h"

namespace zip2apng::frames2apng {
namespace {

using Json = nlohmann::json;

// Reads the list as SAX events, keeping only the frames' fields, so that what
// a list costs is bounded by its size, never by the tree it describes.
class FrameListReader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return otherValue(); }
  bool boolean(bool /*unused*/) override { return otherValue(); }
  bool number_integer(number_integer_t number) override {
    if (number < 0) return otherValue();
    return delay(static_cast<uint64_t>(number));
  }
  bool number_unsigned(number_unsigned_t number) override { return delay(number); }
  bool number_float(number_float_t /*unused*/, const string_t& /*unused*/) override {
    return otherValue();
  }
  bool string(string_t& text) override {
    if (inFrame() && key_ == "file") {
      frames_.back().file = std::move(text);
      hasFile_ = true;
      return true;
    }
    return otherValue();
  }
  bool binary(binary_t& /*unused*/) override { return otherValue(); }
  bool start_object(size_t /*unused*/) override {
    if (!enter()) return false;
    if (depth_ == 1) {
      topIsObject_ = true;
    } else if (inFrameArray(depth_ - 1)) {
      if (frames_.size() == maxFrames)
        return fail("more than " + std::to_string(maxFrames) + " frames");
      frames_.push_back({});
      hasFile_ = false;
      frameDepth_ = depth_;
    }
    key_.clear();
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 || inFrame()) key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    if (inFrame() && !hasFile_) return fail(frameName() + ": no file");
    if (depth_ == frameDepth_) frameDepth_ = 0;
    --depth_;
    key_.clear();
    return true;
  }
  bool start_array(size_t /*unused*/) override {
    if (!enter()) return false;
    if ((depth_ == 1 && !topIsObject_) || (depth_ == 2 && topIsObject_ && key_ == "frames")) {
      if (arrayDepth_ != 0) return fail("two frame lists");
      arrayDepth_ = depth_;
    }
    return true;
  }
  bool end_array() override {
    if (depth_ == arrayDepth_) listEnded_ = true;
    --depth_;
    return true;
  }
  bool parse_error(size_t position, const std::string& /*unused*/,
                   const nlohmann::detail::exception& error) override {
    // nlohmann's text begins "[json.exception.parse_error.101] parse error at ...".
    std::string_view what = error.what();
    if (const size_t close = what.find("] "); close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return fail("not JSON (byte " + std::to_string(position) + "): " + std::string(what));
  }

  // The outcome once the parse has ended.
  base::Result<std::vector<ListedFrame>> Finish() {
    if (error_) return {{}, error_};
    if (!listEnded_) return {{}, base::Error::New("no frame list")};
    if (frames_.empty()) return {{}, base::Error::New("no frames")};
    return {std::move(frames_), {}};
  }

 private:
  bool inFrameArray(size_t depth) const { return arrayDepth_ != 0 && depth == arrayDepth_; }
  bool inFrame() const { return frameDepth_ != 0 && depth_ == frameDepth_; }
  std::string frameName() const { return "frame " + std::to_string(frames_.size()); }

  bool enter() {
    if (!otherValue()) return false;
    if (++depth_ > maxListDepth) return fail("nested deeper than " + std::to_string(maxListDepth));
    return true;
  }
  // A value that is neither a frame's file name nor its delay: refused in
  // their place, passed over anywhere else.
  bool otherValue() {
    if (!inFrame()) return true;
    if (key_ == "delay") return fail(frameName() + ": the delay is not a non-negative integer");
    if (key_ == "file") return fail(frameName() + ": the file is not a string");
    return true;
  }
  bool delay(uint64_t milliseconds) {
    if (inFrame() && key_ == "delay") {
      frames_.back().delayMs = milliseconds;
      return true;
    }
    return otherValue();
  }
  bool fail(std::string text) {
    if (!error_) error_ = base::Error::New(std::move(text));
    return false;
  }

  std::vector<ListedFrame> frames_;
  std::string key_;        // the key whose value comes next, in the top object or a frame
  size_t depth_ = 0;       // objects and arrays open
  size_t arrayDepth_ = 0;  // the frame array's depth, once it has begun
  size_t frameDepth_ = 0;  // the open frame object's depth; 0 outside one
  bool topIsObject_ = false;
  bool hasFile_ = false;
  bool listEnded_ = false;
  base::Error error_;
};

}  // namespace

base::Result<std::vector<ListedFrame>> ParseFrameList(std::span<const uint8_t> text) {
  if (text.size() > maxListBytes) {
    // Appended to its literal: GCC 12's -Wrestrict takes the literal +
    // std::string&& of a 32-bit build for an overlapping copy.
    std::string refusal = "larger than ";
    refusal += std::to_string(maxListBytes >> 20) + " MiB";
    return {{}, base::Error::New(std::move(refusal))};
  }
  FrameListReader reader;
  Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                  /*strict=*/true);
  return reader.Finish();
}

base::Result<Delay> DelayOf(uint64_t milliseconds) {
  apng_writer::AnimationFrame frame;
  if (base::Error err = apng_writer::SetDelayMs(frame, milliseconds)) return {{}, err};
  return {{frame.delay_num, frame.delay_den}, {}};
}

}  // namespace zip2apng::frames2apng
