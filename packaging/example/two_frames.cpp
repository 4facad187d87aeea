// Writes a two-frame animated PNG: a red square that turns into a half-transparent
// blue one, each shown for half a second, played three times. The red frame's
// pixels belong to its picture; the blue frame's are the program's own vector,
// borrowed without a copy.
//   two_frames [output.apng]
#include <zip2apng/apng_writer/apng_writer.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace apng = zip2apng::apng_writer;

namespace {

constexpr size_t side = 16;  // pixels
constexpr apng::PixelLayout layout = apng::PixelLayout::Rgba8Straight;
constexpr size_t rowBytes = side * apng::BytesPerPixel(layout);

// Paints side rows of rowBytes at `pixels` with one colour: red, green, blue, alpha.
void paint(uint8_t* pixels, const uint8_t (&rgba)[4]) {
  for (size_t i = 0; i < side * rowBytes; ++i) pixels[i] = rgba[i % 4];
}

// A side x side frame of `bytes` (side rows of rowBytes), shown for half a
// second, its region cleared before the next frame.
apng::AnimationFrame halfSecondSquare(apng::ByteBuffer bytes) {
  apng::AnimationFrame frame;
  frame.image.bounds = {0, 0, int64_t{side}, int64_t{side}};
  frame.image.layout = layout;
  frame.image.pixels.bytes = std::move(bytes);
  frame.image.pixels.stride = rowBytes;
  frame.delay_num = 1;
  frame.delay_den = 2;
  frame.dispose_op = apng::disposeOpBackground;
  return frame;
}

// `blue` must outlive the call: the second frame borrows it.
apng::Error run(const std::string& path, std::vector<uint8_t>& blue) {
  auto [red, err] = apng::ByteBuffer::Zeroed(side, rowBytes);
  if (err) return err;  // apng::ErrOutOfMemory
  paint(red.data(), {255, 0, 0, 255});
  paint(blue.data(), {0, 0, 255, 128});

  apng::Animation animation;
  animation.num_plays = 3;
  animation.frames.push_back(halfSecondSquare(std::move(red)));
  animation.frames.push_back(halfSecondSquare(apng::ByteBuffer::Borrowed(blue)));

  auto [output, createErr] = apng::FileSink::Create(path);
  if (createErr) return createErr;
  return apng::EncodeAnimation(output, animation);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "two_frames.apng";
  std::vector<uint8_t> blue(side * rowBytes);
  if (apng::Error err = run(path, blue)) {
    std::fprintf(stderr, "two_frames: %.*s\n", static_cast<int>(err.Text().size()),
                 err.Text().data());
    return 1;
  }
  return 0;
}
