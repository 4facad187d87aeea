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

inline constexpr std::string_view invalidFormatPrefix = "apng: invalid format: ";
inline constexpr std::string_view unsupportedFeaturePrefix = "apng: unsupported feature: ";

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
// Unsupported feature: "<type> chunk is too large: N", a chunk of 2^32 bytes or more.
base::Error ChunkTooLarge(std::string_view type, size_t dataBytes);

}  // namespace zip2apng::apng_writer
