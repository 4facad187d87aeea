// The PNG format's fixed facts against libpng and zlib: the signature, the
// chunk CRC, and the bits a pixel takes for every colour type and depth.
#include "image/png/format.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <random>
#include <vector>

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

namespace png = image::png;

TEST(PngFormat, SignatureIsLibpngs) {
  EXPECT_EQ(png_sig_cmp(png::signature.data(), 0, png::signature.size()), 0);
}

TEST(PngFormat, ChunkCrcIsZlibsCrcOverTypeAndData) {
  std::mt19937 random(11);
  for (const size_t bytes : {size_t{0}, size_t{1}, size_t{13}, size_t{4096}, size_t{70001}}) {
    std::vector<uint8_t> data(bytes);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    for (const uint32_t tag : {png::tagIHDR, png::tagIDAT, png::tagFDAT, png::tagIEND}) {
      const std::array<uint8_t, 4> type = png::TagBytes(tag);
      uLong expected = crc32(0, type.data(), 4);
      // zlib, like libdeflate, answers a null buffer with the initial value.
      if (!data.empty()) expected = crc32(expected, data.data(), static_cast<uInt>(data.size()));
      EXPECT_EQ(png::ChunkCrc(tag, data), expected) << png::TagText(tag) << ", " << bytes;
    }
  }
  // Every PNG ends with these bytes.
  EXPECT_EQ(png::ChunkCrc(png::tagIEND, {}), 0xAE426082u);
}

TEST(PngFormat, TagsAreTheirTypeBytes) {
  EXPECT_EQ(png::TagText(png::tagIHDR), "IHDR");
  EXPECT_EQ(png::TagText(png::tagFDAT), "fdAT");
  const std::array<uint8_t, 4> expected = {'t', 'R', 'N', 'S'};
  EXPECT_EQ(png::TagBytes(png::tagTRNS), expected);
}

// libpng's bytes for a row of 8 pixels, which are the bits of one pixel; 0
// when libpng refuses the pair.
size_t libpngBitsPerPixel(int colourType, int bitDepth) {
  png_structp writer = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(writer);
  volatile size_t bits = 0;
  if (setjmp(png_jmpbuf(writer)) == 0) {
    png_set_IHDR(writer, info, 8, 1, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    bits = png_get_rowbytes(writer, info);
  }
  png_destroy_write_struct(&writer, &info);
  return bits;
}

TEST(PngFormat, BitsPerPixelAgreeWithLibpngForEveryPair) {
  int allowed = 0;
  for (int colourType = 0; colourType <= 7; ++colourType) {
    for (int bitDepth = 0; bitDepth <= 17; ++bitDepth) {
      const uint8_t bits = png::BitsPerPixel(static_cast<png::ColourType>(colourType),
                                             static_cast<uint8_t>(bitDepth));
      EXPECT_EQ(bits, libpngBitsPerPixel(colourType, bitDepth))
          << "colour type " << colourType << ", depth " << bitDepth;
      allowed += bits != 0;
    }
  }
  EXPECT_EQ(allowed, 15);  // the pairs the PNG standard lists
}

}  // namespace
