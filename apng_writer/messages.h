// The writer's error texts, all in one place. Each is one of two kinds of
// refusal, marked by its prefix: data the format cannot describe (invalid
// format) and data this writer does not write (unsupported feature). A text
// without a number is one shared error; the others are made from their fixed
// words and the numbers or chunk type they carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace zip2apng::apng_writer {

// Invalid format: an animation without a frame.
extern const base::Error ErrNoFrames;

// Invalid format: "invalid image size: WxH", the first frame's size.
base::Error InvalidImageSize(int64_t width, int64_t height);
// Invalid format: "bad palette length: N", an indexed stream's palette of 0 or over 256 colours.
base::Error BadPaletteLength(size_t colours);
// Unsupported feature: "frame N of an indexed stream is not paletted".
base::Error FrameNotPaletted(size_t frame);
// Unsupported feature: "frame N has palette index I, which does not fit the stream's D-bit depth".
base::Error IndexBeyondDepth(size_t frame, unsigned index, unsigned depth);
// Invalid format: "frame N has palette index I beyond its palette of P colours".
base::Error IndexBeyondPalette(size_t frame, unsigned index, size_t colours);
// Invalid format: "frame N: its <plane> plane's stride S is shorter than a row of W samples of
// B bytes".
base::Error StrideTooShort(size_t frame, std::string_view plane, size_t stride, size_t samples,
                           size_t bytesPerSample);
// Invalid format: "frame N: its <plane> plane holds B bytes, fewer than its stride S x R rows".
base::Error PlaneTooSmall(size_t frame, std::string_view plane, size_t bytes, size_t stride,
                          size_t rows);
// Invalid format: "frame N has <operation> V, beyond M".
base::Error OperationOutOfRange(size_t frame, std::string_view operation, unsigned value,
                                unsigned largest);
// Invalid format: "frame N of WxH at (X, Y) does not lie within the CWxCH canvas".
base::Error FrameOutsideCanvas(size_t frame, int64_t width, int64_t height, int64_t x, int64_t y,
                               int64_t canvasWidth, int64_t canvasHeight);
// Unsupported feature: "<type> chunk is too large: N", a chunk of 2^32 bytes or more.
base::Error ChunkTooLarge(std::string_view type, size_t dataBytes);

}  // namespace zip2apng::apng_writer
