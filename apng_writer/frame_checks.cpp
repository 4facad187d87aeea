/*
 * Checks an animation's frames for consistency and returns the first failure as an error that
 * carries the frame's index. CheckFrame compares the declared bounds with the bytes each plane
 * holds, then looks at the operations and, on request, the placement on the canvas.
 * CheckPalettedFrame matches a frame's layout and indices to the stream's encoding kind. It reads
 * pixels by those bounds, so CheckFrame has to pass first.
 */
#include "apng_writer/frame_checks.h"

#include <algorithm>
#include <optional>

#include "apng_writer/messages.h"
#include "base/checked_size.h"

namespace zip2apng::apng_writer {
namespace {

using image::DecodedImage;
using image::PixelLayout;
using image::Plane;

// Samples a picture holds across [min, max) at `ratio` pixels a sample: the
// index of the last one, counted from the first's (x / ratio - min / ratio, as
// the row builders and the colour conversions index them), plus one.
size_t sampleExtent(int64_t min, int64_t max, int64_t ratio) {
  // Chroma samples follow absolute coordinates, so an odd origin can add one: [1, 3) at ratio 2
  // gives 2 / 2 - 1 / 2 + 1 = 2 samples, though it spans only two pixels.
  return max > min ? static_cast<size_t>((max - 1) / ratio - min / ratio + 1) : 0;
}

// A plane of `rows` rows whose rows hold `rowBytes` bytes each (`samples`
// samples of `bytesPerSample`).
base::Error checkPlane(size_t frame, std::string_view name, const Plane& plane, size_t samples,
                       size_t bytesPerSample, size_t rows) {
  // An empty picture needs no bytes, so even a plane without storage passes.
  if (samples == 0 || rows == 0) return {};
  const std::optional<size_t> rowBytes = base::CheckedMul(samples, bytesPerSample);
  if (!rowBytes || plane.stride < *rowBytes) {
    return StrideTooShort(frame, name, plane.stride, samples, bytesPerSample);
  }
  // The last row must fill its whole stride too: 3 rows of 5 bytes at stride 8 need 24 bytes, not
  // 21.
  const std::optional<size_t> planeBytes = base::CheckedMul(plane.stride, rows);
  if (!planeBytes || plane.bytes.size() < *planeBytes) {
    return PlaneTooSmall(frame, name, plane.bytes.size(), plane.stride, rows);
  }
  return {};
}

base::Error checkPlanes(size_t frame, const DecodedImage& image) {
  const image::Bounds& b = image.bounds;
  const size_t width = sampleExtent(b.min_x, b.max_x, 1);
  const size_t height = sampleExtent(b.min_y, b.max_y, 1);
  if (image.layout != PixelLayout::YCbCr) {
    return checkPlane(frame, "pixel", image.pixels, width, image::BytesPerPixel(image.layout),
                      height);
  }
  const image::ChromaRatio ratio = image::RatioOf(image.subsampling);
  const size_t chromaWidth = sampleExtent(b.min_x, b.max_x, ratio.horizontal);
  const size_t chromaHeight = sampleExtent(b.min_y, b.max_y, ratio.vertical);
  if (auto err = checkPlane(frame, "Y", image.y, width, 1, height)) return err;
  if (auto err = checkPlane(frame, "Cb", image.cb, chromaWidth, 1, chromaHeight)) return err;
  return checkPlane(frame, "Cr", image.cr, chromaWidth, 1, chromaHeight);
}

bool withinCanvas(const AnimationFrame& frame, int64_t canvasWidth, int64_t canvasHeight) {
  const int64_t width = frame.image.bounds.Width();
  const int64_t height = frame.image.bounds.Height();
  // Subtracting the size from the canvas, once it is known to fit, avoids the overflow that offset
  // + size could hit. On a canvas 100 wide, a frame 30 wide may start at 70 at most.
  return frame.x_offset >= 0 && frame.y_offset >= 0 && width >= 1 && height >= 1 &&
         width <= canvasWidth && height <= canvasHeight && frame.x_offset <= canvasWidth - width &&
         frame.y_offset <= canvasHeight - height;
}

// The largest index a Paletted frame's pixels hold (0 when it has none).
uint8_t largestIndex(const DecodedImage& image) {
  // The loops below read by the bounds alone, so checkPlanes must have accepted this image.
  const size_t width = sampleExtent(image.bounds.min_x, image.bounds.max_x, 1);
  const size_t height = sampleExtent(image.bounds.min_y, image.bounds.max_y, 1);
  uint8_t largest = 0;
  for (size_t r = 0; r < height; ++r) {
    const uint8_t* indices = image.pixels.Row(r);
    for (size_t c = 0; c < width; ++c) largest = std::max(largest, indices[c]);
  }
  return largest;
}

}  // namespace

base::Error CheckFrame(size_t i, const AnimationFrame& frame, int64_t canvasWidth,
                       int64_t canvasHeight, bool framesWithinCanvas) {
  if (auto err = checkPlanes(i, frame.image)) return err;
  if (frame.dispose_op > disposeOpPrevious) {
    return OperationOutOfRange(i, "dispose_op", frame.dispose_op, disposeOpPrevious);
  }
  if (frame.blend_op > blendOpOver) {
    return OperationOutOfRange(i, "blend_op", frame.blend_op, blendOpOver);
  }
  // Without this flag, empty frames pass as well, since checkPlane lets them through.
  if (framesWithinCanvas && !withinCanvas(frame, canvasWidth, canvasHeight)) {
    return FrameOutsideCanvas(i, frame.image.bounds.Width(), frame.image.bounds.Height(),
                              frame.x_offset, frame.y_offset, canvasWidth, canvasHeight);
  }
  return {};
}

// Needs at least one frame, as the first one's size is the canvas. With framesWithinCanvas set,
// that frame must therefore be non-empty and sit at offset 0, 0.
base::Error CheckFrames(const Animation& animation, bool framesWithinCanvas) {
  const int64_t canvasWidth = animation.frames[0].image.bounds.Width();
  const int64_t canvasHeight = animation.frames[0].image.bounds.Height();
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    if (auto err =
            CheckFrame(i, animation.frames[i], canvasWidth, canvasHeight, framesWithinCanvas)) {
      return err;
    }
  }
  return {};
}

base::Error CheckPalettedFrame(size_t i, const DecodedImage& image, EncodingKind kind) {
  const bool indexed = IsIndexed(kind);
  const unsigned depth = FormatOf(kind).bitDepth;
  if (image.layout != PixelLayout::Paletted) return indexed ? FrameNotPaletted(i) : base::Error();
  // An indexed stream writes the indices themselves: those of depth 8 need no look.
  if ((indexed && depth == 8) || image.bounds.Empty()) return {};
  const uint8_t largest = largestIndex(image);
  // Depth 4 allows indices up to 15; 16 would not fit the packed bits.
  if (indexed && largest >= (1u << depth)) return IndexBeyondDepth(i, largest, depth);
  // In other kinds the index has to name a palette entry. Empty frames have already returned,
  // otherwise their 0 would fail against an empty palette.
  if (!indexed && largest >= image.palette.size()) {
    return IndexBeyondPalette(i, largest, image.palette.size());
  }
  return {};
}

// ChooseEncodingKind takes layout and palette length from the first frame only, so later frames
// can disagree with the kind.
base::Error CheckPalettedFrames(const Animation& animation, EncodingKind kind) {
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    if (auto err = CheckPalettedFrame(i, animation.frames[i].image, kind)) return err;
  }
  return {};
}

}  // namespace zip2apng::apng_writer
