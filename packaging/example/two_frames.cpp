// Writes a two-frame animated PNG: a red square that turns into a half-transparent
// blue one, each shown for half a second, played three times.
//   two_frames [output.apng]
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "apng_writer/apng_writer.h"
#include "base/file_sink.h"
#include "image/picture.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

constexpr size_t side = 16;  // pixels

struct Colour {
  uint8_t r, g, b, a;
};

// A side x side picture of one straight-alpha colour.
base::Result<image::DecodedImage> filledSquare(Colour colour) {
  constexpr image::PixelLayout layout = image::PixelLayout::Rgba8Straight;
  constexpr size_t rowBytes = side * image::BytesPerPixel(layout);
  image::DecodedImage image;
  image.bounds = {0, 0, int64_t{side}, int64_t{side}};
  image.layout = layout;
  image.pixels.stride = rowBytes;
  auto [bytes, bytesErr] = base::ByteBuffer::Zeroed(side, rowBytes);
  if (bytesErr) return {{}, bytesErr};
  image.pixels.bytes = std::move(bytes);
  for (size_t row = 0; row < side; ++row) {
    uint8_t* pixel = image.pixels.Row(row);
    for (size_t x = 0; x < side; ++x, pixel += 4) {
      pixel[0] = colour.r;
      pixel[1] = colour.g;
      pixel[2] = colour.b;
      pixel[3] = colour.a;
    }
  }
  return {std::move(image), {}};
}

base::Error run(const std::string& path) {
  apng_writer::Animation animation;
  animation.num_plays = 3;
  for (Colour colour : {Colour{255, 0, 0, 255}, Colour{0, 0, 255, 128}}) {
    auto [image, err] = filledSquare(colour);
    if (err) return err;
    apng_writer::AnimationFrame frame;
    frame.image = std::move(image);
    frame.delay_num = 1;
    frame.delay_den = 2;
    frame.dispose_op = apng_writer::disposeOpBackground;  // clear before the next frame
    animation.frames.push_back(std::move(frame));
  }

  auto [output, createErr] = base::FileSink::Create(path);
  if (createErr) return createErr;
  return apng_writer::EncodeAnimation(output, animation);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "two_frames.apng";
  if (base::Error err = run(path)) {
    std::fprintf(stderr, "two_frames: %.*s\n", static_cast<int>(err.Text().size()),
                 err.Text().data());
    return 1;
  }
  return 0;
}
