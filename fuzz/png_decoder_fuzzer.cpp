// The PNG/APNG decoder over arbitrary bytes: it must return an error with a
// text or a picture that keeps every promise of the picture model, in one of
// the layouts a PNG stream gives; and inflating each picture in one call must
// give exactly what streaming gives, the same picture or the same error.
#include "fuzz/fuzz_support.h"
#include "image/png/decoder.h"
#include "tests/support/same_picture.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using image::PixelLayout;
  using image::png::Inflation;
  auto [image, err] = image::png::Decode({data, size});
  auto [streamed, streamedErr] = image::png::Decode({data, size}, Inflation::StreamingOnly);
  fuzz_support::Require(err.Text() == streamedErr.Text(),
                        "one-call inflate and streaming give different errors");
  if (err) {
    fuzz_support::Require(!err.Text().empty(), "an error without a text");
    return 0;
  }
  fuzz_support::Require(test_support::SamePicture(image, streamed),
                        "one-call inflate and streaming give different pictures");
  fuzz_support::Require(image.layout != PixelLayout::YCbCr && image.layout != PixelLayout::Cmyk,
                        "a layout a PNG stream never gives");
  fuzz_support::CheckDecodedPicture(image);
  return 0;
}
