#include "apng_writer/differencing.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace zip2apng::apng_writer {
namespace {

using Rect = Differencer::Rect;

// Where two runs of `count` bytes first differ, or `count` where they do not:
// whole blocks compared first, as the rows of a changed frame mostly agree.
size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t count) {
  constexpr size_t block = 32;
  size_t at = 0;
  while (at + block <= count && std::memcmp(a + at, b + at, block) == 0) at += block;
  while (at < count && a[at] == b[at]) ++at;
  return at;
}

// Where two runs of `count` bytes last differ, plus one, or 0 where they do not.
size_t endOfDifference(const uint8_t* a, const uint8_t* b, size_t count) {
  constexpr size_t block = 32;
  size_t end = count;
  while (end >= block && std::memcmp(a + end - block, b + end - block, block) == 0) end -= block;
  while (end > 0 && a[end - 1] == b[end - 1]) --end;
  return end;
}

// The rectangle of `next` that differs from a base: `base`'s pixels, those
// within `cleared` (when given) taken as `transparent`. Empty when none does.
Rect diffRect(const CanonicalFrame& next, const CanonicalFrame& base, const Rect* cleared,
              const uint8_t* transparent) {
  const size_t pixelBytes = next.pixelBytes;
  Rect found{next.width, next.height, 0, 0};
  for (size_t y = 0; y < next.height; ++y) {
    const uint8_t* a = next.Row(y);
    const uint8_t* b = base.Row(y);
    const bool rowCleared = cleared != nullptr && y >= cleared->y0 && y < cleared->y1;
    auto differs = [&](size_t x) {
      const bool clear = rowCleared && x >= cleared->x0 && x < cleared->x1;
      return std::memcmp(a + x * pixelBytes, clear ? transparent : b + x * pixelBytes,
                         pixelBytes) != 0;
    };
    size_t left = 0;
    size_t right = next.width;
    if (!rowCleared) {
      left = firstDifference(a, b, next.RowBytes()) / pixelBytes;
      if (left == next.width) continue;
      right = (endOfDifference(a, b, next.RowBytes()) + pixelBytes - 1) / pixelBytes;
    } else {
      while (left < next.width && !differs(left)) ++left;
      if (left == next.width) continue;
      while (!differs(right - 1)) --right;
    }
    found.x0 = std::min(found.x0, left);
    found.x1 = std::max(found.x1, right);
    found.y0 = std::min(found.y0, y);
    found.y1 = y + 1;
  }
  if (found.Empty()) return {};
  return found;
}

base::Result<CanonicalFrame> crop(const CanonicalFrame& frame, const Rect& rect) {
  CanonicalFrame cropped;
  cropped.width = rect.x1 - rect.x0;
  cropped.height = rect.y1 - rect.y0;
  cropped.pixelBytes = frame.pixelBytes;
  auto [pixels, err] = base::ByteBuffer::ForOverwrite(cropped.RowBytes() * cropped.height);
  if (err) return {{}, err};
  cropped.pixels = std::move(pixels);
  for (size_t y = 0; y < cropped.height; ++y) {
    std::memcpy(cropped.Row(y), frame.Row(rect.y0 + y) + rect.x0 * frame.pixelBytes,
                cropped.RowBytes());
  }
  return {std::move(cropped), {}};
}

uint16_t effectiveDen(uint16_t den) { return den == 0 ? 100 : den; }

}  // namespace

void AddDelay(uint16_t& num, uint16_t& den, uint16_t addedNum, uint16_t addedDen) {
  constexpr uint64_t limit = 65535;
  const uint64_t d1 = effectiveDen(den), d2 = effectiveDen(addedDen);
  const uint64_t n = uint64_t{num} * d2 + uint64_t{addedNum} * d1;
  const uint64_t d = d1 * d2;
  // The closest fraction of terms within 16 bits: the last convergent of
  // n / d's continued fraction that fits, or the semiconvergent after it
  // where that is closer; n / d itself when it fits.
  uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  uint64_t a = n, b = d;
  while (b != 0) {
    const uint64_t term = a / b;
    const uint64_t p2 = p0 + term * p1, q2 = q0 + term * q1;
    if (p2 > limit || q2 > limit) {
      const uint64_t byP = (limit - p0) / p1;
      const uint64_t k = q1 == 0 ? byP : std::min(byP, (limit - q0) / q1);
      const uint64_t ps = p0 + k * p1, qs = q0 + k * q1;
      // |n/d - ps/qs| < |n/d - p1/q1|, compared in integers: n < 2^33,
      // d < 2^32 and p, q < 2^16 keep n * q and p * d below 2^49, and each
      // distance, within one unit of d, times a q below 2^48.
      const auto distance = [n, d](uint64_t p, uint64_t q) {
        const uint64_t left = n * q;
        const uint64_t right = p * d;
        return std::pair{left > right ? left - right : right - left, q};
      };
      const auto [ds, qsOf] = distance(ps, qs);
      const auto [d1Of, q1Of] = distance(p1, q1);
      if (q1 == 0 || (qs != 0 && ds * q1Of < d1Of * qsOf)) {
        p1 = ps;
        q1 = qs;
      }
      break;
    }
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const uint64_t rest = a - term * b;
    a = b;
    b = rest;
  }
  if (q1 == 0) {  // beyond 65535 seconds
    p1 = limit;
    q1 = 1;
  }
  num = static_cast<uint16_t>(p1);
  den = static_cast<uint16_t>(q1);
}

Differencer::Differencer(EncodingKind kind, const std::vector<PackedColour>& colours,
                         const DifferencingSettings& settings)
    : kind_(kind),
      colours_(colours),
      settings_(settings),
      pixelBytes_(image::BytesPerPixel(CanonicalLayout(kind))) {
  if (kind == EncodingKind::TruecolourAlpha8 || kind == EncodingKind::TruecolourAlpha16) {
    transparent_.emplace(pixelBytes_, 0);
  } else if (IsIndexed(kind)) {
    const auto found = std::find(colours_.begin(), colours_.end(), transparentBlack);
    if (found != colours_.end()) {
      transparent_.emplace(1, static_cast<uint8_t>(found - colours_.begin()));
    }
  }
}

bool Differencer::isOpaque(const uint8_t* pixel) const {
  using enum EncodingKind;
  switch (kind_) {
    case TruecolourAlpha8:
      return pixel[3] == 255;
    case TruecolourAlpha16:
      return pixel[6] == 255 && pixel[7] == 255;
    case Indexed1:
    case Indexed2:
    case Indexed4:
    case Indexed8:
      return pixel[0] < colours_.size() && colours_[pixel[0]] >> 24 == 255;
    default:
      return true;
  }
}

base::Result<PlannedFrame> Differencer::plan(uint8_t disposeOp) {
  const Rect& rect = pendingRect_;
  PlannedFrame planned;
  planned.control.image.bounds = {0, 0, static_cast<int64_t>(rect.x1 - rect.x0),
                                  static_cast<int64_t>(rect.y1 - rect.y0)};
  planned.control.x_offset = static_cast<int64_t>(rect.x0);
  planned.control.y_offset = static_cast<int64_t>(rect.y0);
  planned.control.delay_num = pendingNum_;
  planned.control.delay_den = pendingDen_;
  planned.control.dispose_op = disposeOp;
  planned.control.blend_op = blendOpSource;
  auto [source, err] = crop(pending_, rect);
  if (err) return {{}, err};
  planned.source = std::move(source);
  if (pendingIsFirst_ || !transparent_ || !settings_.differencing ||
      settings_.blend == BlendChoice::SourceOnly) {
    return {std::move(planned), {}};
  }
  // Pixels that equal the canvas's become transparent, which blend_op over
  // leaves as they are; every other pixel must be opaque to replace its own.
  auto [over, overErr] = crop(pending_, rect);
  if (overErr) return {{}, overErr};
  for (size_t y = 0; y < over.height; ++y) {
    uint8_t* row = over.Row(y);
    const uint8_t* shown = base_.Row(rect.y0 + y) + rect.x0 * pixelBytes_;
    for (size_t x = 0; x < over.width; ++x) {
      uint8_t* pixel = row + x * pixelBytes_;
      if (std::memcmp(pixel, shown + x * pixelBytes_, pixelBytes_) == 0) {
        std::memcpy(pixel, transparent_->data(), pixelBytes_);
      } else if (!isOpaque(pixel)) {
        return {std::move(planned), {}};
      }
    }
  }
  if (settings_.blend == BlendChoice::OverWherePossible) {
    planned.source = std::move(over);
    planned.control.blend_op = blendOpOver;
  } else {
    planned.over = std::move(over);
  }
  return {std::move(planned), {}};
}

base::Result<std::optional<PlannedFrame>> Differencer::Push(CanonicalFrame frame, uint16_t delayNum,
                                                            uint16_t delayDen,
                                                            bool repeatsPrevious) {
  const Rect whole{0, 0, frame.width, frame.height};
  if (!havePending_) {
    pending_ = std::move(frame);
    pendingRect_ = whole;
    pendingNum_ = delayNum;
    pendingDen_ = delayDen;
    havePending_ = true;
    return {std::nullopt, {}};
  }
  if (settings_.mergeIdentical && repeatsPrevious) {
    if (!diffRect(frame, pending_, nullptr, nullptr).Empty()) {
      return {std::nullopt, base::Error::New("apng: invalid format: a frame surveyed as the same "
                                             "picture as the one before it differs from it")};
    }
    AddDelay(pendingNum_, pendingDen_, delayNum, delayDen);
    return {std::nullopt, {}};
  }

  uint8_t disposeOp = disposeOpNone;
  Rect rect = whole;
  if (settings_.differencing) {
    rect = diffRect(frame, pending_, nullptr, nullptr);
    if (transparent_ && !rect.Empty()) {
      const Rect cleared = diffRect(frame, pending_, &pendingRect_, transparent_->data());
      if (cleared.Area() < rect.Area()) {
        disposeOp = disposeOpBackground;
        rect = cleared;
      }
    }
    if (!pendingIsFirst_ && !rect.Empty()) {
      const Rect restored = diffRect(frame, base_, nullptr, nullptr);
      if (restored.Area() < rect.Area()) {
        disposeOp = disposeOpPrevious;
        rect = restored;
      }
    }
    // A frame that changes nothing still covers one pixel, as it was.
    if (rect.Empty()) rect = {0, 0, 1, 1};
  }

  auto [planned, err] = plan(disposeOp);
  if (err) return {std::nullopt, err};
  // Disposed to the previous canvas, the pending frame is forgotten and the
  // canvas stays as it was; otherwise the pending frame becomes the canvas.
  if (disposeOp != disposeOpPrevious) {
    base_ = std::move(pending_);
    if (disposeOp == disposeOpBackground) {
      for (size_t y = pendingRect_.y0; y < pendingRect_.y1; ++y) {
        uint8_t* row = base_.Row(y);
        for (size_t x = pendingRect_.x0; x < pendingRect_.x1; ++x) {
          std::memcpy(row + x * pixelBytes_, transparent_->data(), pixelBytes_);
        }
      }
    }
  }
  pending_ = std::move(frame);
  pendingIsFirst_ = false;
  pendingRect_ = rect;
  pendingNum_ = delayNum;
  pendingDen_ = delayDen;
  return {std::move(planned), {}};
}

base::Result<PlannedFrame> Differencer::Finish() {
  havePending_ = false;
  return plan(disposeOpNone);
}

base::Result<CompressedPlan> CompressPlanned(const PlannedFrame& frame, EncodingKind kind,
                                             const Optimisation& optimisation,
                                             FrameDataState& state, FrameDataState& spare) {
  // The frame's ways to be written: its source pixels, and its over pixels
  // where it has them.
  BuiltRows ways[2];
  const uint8_t blendOps[2] = {frame.control.blend_op, blendOpOver};
  size_t wayCount = 0;
  const auto [source, err] = BuildRows(PictureOf(frame.source, kind), kind, state);
  if (err) return {{}, err};
  ways[wayCount++] = {&state, source};
  if (frame.over) {
    const auto [over, overErr] = BuildRows(PictureOf(*frame.over, kind), kind, spare);
    if (overErr) return {{}, overErr};
    ways[wayCount++] = {&spare, over};
  }
  const auto [smallest, compressErr] = CompressSmallest({ways, wayCount}, kind, optimisation);
  if (compressErr) return {{}, compressErr};
  return {{smallest.stream, blendOps[smallest.way]}, {}};
}

}  // namespace zip2apng::apng_writer
