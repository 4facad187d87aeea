#include "apng_writer/messages.h"

#include <string>

namespace zip2apng::apng_writer {

constinit const base::Error ErrNoFrames{"apng: invalid format: animation has no frames"};

base::Error InvalidImageSize(int64_t width, int64_t height) {
  return base::Prefixed(invalidFormatPrefix, "invalid image size: " + std::to_string(width) + "x" +
                                                 std::to_string(height));
}

base::Error BadPaletteLength(size_t colours) {
  return base::Prefixed(invalidFormatPrefix, "bad palette length: " + std::to_string(colours));
}

base::Error FrameNotPaletted(size_t frame) {
  return base::Prefixed(unsupportedFeaturePrefix,
                        "frame " + std::to_string(frame) + " of an indexed stream is not paletted");
}

base::Error IndexBeyondDepth(size_t frame, unsigned index, unsigned depth) {
  return base::Prefixed(unsupportedFeaturePrefix,
                        "frame " + std::to_string(frame) + " has palette index " +
                            std::to_string(index) + ", which does not fit the stream's " +
                            std::to_string(depth) + "-bit depth");
}

base::Error ChunkTooLarge(std::string_view type, size_t dataBytes) {
  return base::Prefixed(unsupportedFeaturePrefix,
                        std::string(type) + " chunk is too large: " + std::to_string(dataBytes));
}

}  // namespace zip2apng::apng_writer
