// Frame differencing: each frame after the first written as the rectangle in
// which it differs from what the canvas shows before it, the previous frame's
// dispose_op chosen for the smallest such rectangle, and consecutive identical
// frames merged into one that shows for their delays summed. It works on
// canonical frames (apng_writer/canonical_frame.h), so that "equal" means
// equal in the stream's samples, and holds three of them: the frame waiting
// for its dispose_op, what the canvas shows before it, and the newest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "apng_writer/animation.h"
#include "apng_writer/canonical_frame.h"
#include "apng_writer/encoding_kind.h"
#include "apng_writer/frame_data.h"
#include "base/error.h"

namespace zip2apng::apng_writer {

struct DifferencingSettings {
  bool differencing = false;  // off: every frame covers the canvas
  bool mergeIdentical = false;
  BlendChoice blend = BlendChoice::Smaller;
};

// A frame ready to be compressed: its fcTL fields (`control.image` carries
// only its bounds) and its pixels, as they are for blend_op source and,
// where the choice allows, with the canvas's pixels transparent for blend_op
// over.
struct PlannedFrame {
  AnimationFrame control;
  CanonicalFrame source;
  std::optional<CanonicalFrame> over;
};

// The sum of two delays (a denominator of 0 read as 100), exact where it fits
// 16 bits each way, else the closest fraction that does (at most 65535 s).
void AddDelay(uint16_t& num, uint16_t& den, uint16_t addedNum, uint16_t addedDen);

class Differencer {
 public:
  // `colours`: an indexed kind's palette in straight form.
  Differencer(EncodingKind kind, const std::vector<PackedColour>& colours,
              const DifferencingSettings& settings);

  // Takes the next frame (canvas-sized) and gives the frame before it once
  // its dispose_op is chosen, or nothing when that frame waits on (the first
  // frame, or a frame merged into the one before it). `repeatsPrevious` says
  // the frame is the same picture as the one before it; merged only when the
  // settings ask, and then it must be equal in the stream's samples.
  base::Result<std::optional<PlannedFrame>> Push(CanonicalFrame frame, uint16_t delayNum,
                                                 uint16_t delayDen, bool repeatsPrevious);
  // The last frame, after the last Push.
  base::Result<PlannedFrame> Finish();

  struct Rect {
    size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
    size_t Area() const { return (x1 - x0) * (y1 - y0); }
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
  };

 private:
  base::Result<PlannedFrame> plan(uint8_t disposeOp);
  bool isOpaque(const uint8_t* pixel) const;

  EncodingKind kind_;
  std::vector<PackedColour> colours_;
  DifferencingSettings settings_;
  size_t pixelBytes_ = 0;
  // The bytes of a transparent black pixel, when the kind has one.
  std::optional<std::vector<uint8_t>> transparent_;

  bool havePending_ = false;
  bool pendingIsFirst_ = true;
  CanonicalFrame pending_;  // the frame waiting for its dispose_op
  CanonicalFrame base_;     // what the canvas shows before it
  Rect pendingRect_;
  uint16_t pendingNum_ = 0, pendingDen_ = 0;
};

// A planned frame's zlib stream and the blend_op it is written with: its
// source pixels', or its over pixels' where those compress smaller in the
// trials (Optimisation::trials; ties keep source). The span lies in one of
// the two states.
struct CompressedPlan {
  std::span<const uint8_t> stream;
  uint8_t blendOp = blendOpSource;
};
base::Result<CompressedPlan> CompressPlanned(const PlannedFrame& frame, EncodingKind kind,
                                             const Optimisation& optimisation,
                                             FrameDataState& state, FrameDataState& spare);

}  // namespace zip2apng::apng_writer
