/*
 * Turns the numbers of a refused frame, palette or chunk into an error: fixed words and decimal
 * digits are joined and handed to base::Prefixed with one of two prefixes. Nothing is tested here,
 * so the caller decides that a value is out of range before asking for its text. Neighbouring
 * parameters often share a type, so swapped arguments compile and only the text shows it.
 */
#include "apng_writer/messages.h"

#include <string>

#include "image/png/refusal_prefixes.h"

namespace zip2apng::apng_writer {

using image::png::invalidFormatPrefix;
using image::png::unsupportedFeaturePrefix;

// Constant-initialised, so the static initialisers of other source files can already use it. The
// prefix is spelt out in the literal, so a change to invalidFormatPrefix does not reach this text.
constinit const base::Error ErrNoFrames{"apng: invalid format: animation has no frames"};

// The sizes are signed, so a negative one is printed as it is: -1 and 5 give "-1x5".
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

// Both numbers are printed because the limit follows from the depth: 2 bits hold 0 to 3, so index
// 5 does not fit them.
base::Error IndexBeyondDepth(size_t frame, unsigned index, unsigned depth) {
  return base::Prefixed(unsupportedFeaturePrefix,
                        "frame " + std::to_string(frame) + " has palette index " +
                            std::to_string(index) + ", which does not fit the stream's " +
                            std::to_string(depth) + "-bit depth");
}

// Indices count from 0, so in a palette of 4 colours index 4 is the first one beyond it.
base::Error IndexBeyondPalette(size_t frame, unsigned index, size_t colours) {
  return base::Prefixed(invalidFormatPrefix, "frame " + std::to_string(frame) +
                                                 " has palette index " + std::to_string(index) +
                                                 " beyond its palette of " +
                                                 std::to_string(colours) + " colours");
}

// The row's size is left as two factors: 100 samples of 2 bytes need 200 bytes, so a stride of 199
// is too short.
base::Error StrideTooShort(size_t frame, std::string_view plane, size_t stride, size_t samples,
                           size_t bytesPerSample) {
  // The view is copied into a std::string because operator+ does not join a string and a
  // string_view here.
  return base::Prefixed(invalidFormatPrefix,
                        "frame " + std::to_string(frame) + ": its " + std::string(plane) +
                            " plane's stride " + std::to_string(stride) +
                            " is shorter than a row of " + std::to_string(samples) +
                            " samples of " + std::to_string(bytesPerSample) + " bytes");
}

// The product is not worked out here, so one too large for size_t cannot garble the text.
base::Error PlaneTooSmall(size_t frame, std::string_view plane, size_t bytes, size_t stride,
                          size_t rows) {
  return base::Prefixed(invalidFormatPrefix,
                        "frame " + std::to_string(frame) + ": its " + std::string(plane) +
                            " plane holds " + std::to_string(bytes) +
                            " bytes, fewer than its stride " + std::to_string(stride) + " x " +
                            std::to_string(rows) + " rows");
}

base::Error OperationOutOfRange(size_t frame, std::string_view operation, unsigned value,
                                unsigned largest) {
  return base::Prefixed(invalidFormatPrefix,
                        "frame " + std::to_string(frame) + " has " + std::string(operation) + " " +
                            std::to_string(value) + ", beyond " + std::to_string(largest));
}

// The three pairs are size, offset and canvas: 60x40 at (50, 0) ends at column 110, outside a
// 100x100 canvas.
base::Error FrameOutsideCanvas(size_t frame, int64_t width, int64_t height, int64_t x, int64_t y,
                               int64_t canvasWidth, int64_t canvasHeight) {
  return base::Prefixed(invalidFormatPrefix,
                        "frame " + std::to_string(frame) + " of " + std::to_string(width) + "x" +
                            std::to_string(height) + " at (" + std::to_string(x) + ", " +
                            std::to_string(y) + ") does not lie within the " +
                            std::to_string(canvasWidth) + "x" + std::to_string(canvasHeight) +
                            " canvas");
}

base::Error ChunkTooLarge(std::string_view type, size_t dataBytes) {
  return base::Prefixed(unsupportedFeaturePrefix,
                        std::string(type) + " chunk is too large: " + std::to_string(dataBytes));
}

}  // namespace zip2apng::apng_writer
