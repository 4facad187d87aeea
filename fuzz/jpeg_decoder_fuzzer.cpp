// The JPEG decoder over arbitrary bytes: it must return an error with a text or
// a picture that keeps every promise of the picture model, in one of the four
// layouts a JPEG stream gives.
#include "fuzz/fuzz_support.h"
#include "image/jpeg/decoder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using image::PixelLayout;
  auto [image, err] = image::jpeg::Decode({data, size});
  if (err) {
    fuzz_support::Require(!err.Text().empty(), "an error without a text");
    return 0;
  }
  fuzz_support::Require(image.layout == PixelLayout::Gray8 || image.layout == PixelLayout::YCbCr ||
                            image.layout == PixelLayout::Rgba8Premul ||
                            image.layout == PixelLayout::Cmyk,
                        "a layout a JPEG stream never gives");
  fuzz_support::CheckDecodedPicture(image);
  return 0;
}
