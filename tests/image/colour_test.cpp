/*
 * Checks the conversion of decoded pixels to canonical 16-bit premultiplied colour, to grey and to
 * straight alpha, and the test for opacity, against values worked out by hand. Small builders make
 * a `DecodedImage` in memory, mostly of one pixel, and the tests pass it with a coordinate to the
 * conversion under test. The expected numbers fix rounding, clamping and byte order, so a change
 * of one unit in the arithmetic fails here. Several results depend on the route taken: a straight
 * colour asked for in its own depth keeps its bytes, while one asked for in the other depth passes
 * through the premultiplied form and loses precision.
 */
#include "image/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::image {
namespace {

// A 1x1 picture of an interleaved layout holding `bytes`.
DecodedImage onePixel(PixelLayout layout, std::initializer_list<uint8_t> bytes) {
  // The layout is not checked against the number of bytes: the caller passes exactly one pixel's
  // worth, such as 1 for Gray8, 2 for Gray16 or 8 for the 16-bit RGBA layouts.
  DecodedImage image;
  image.layout = layout;
  image.bounds = {0, 0, 1, 1};
  image.pixels.bytes = base::ByteBuffer::Zeroed(bytes.size()).value;
  image.pixels.stride = bytes.size();
  size_t i = 0;
  for (uint8_t b : bytes) image.pixels.bytes[i++] = b;
  return image;
}

// A picture of an interleaved layout, `bytes` its rows tightly packed.
DecodedImage picture(PixelLayout layout, int64_t width, int64_t height,
                     std::vector<uint8_t> bytes = {}, std::vector<PaletteColour> palette = {}) {
  DecodedImage image;
  image.layout = layout;
  image.bounds = {0, 0, width, height};
  // Rows have no padding, so a 2-pixel Rgba8 row has a stride of 2 * 4 = 8 bytes.
  image.pixels.stride = static_cast<size_t>(width) * BytesPerPixel(layout);
  // Missing bytes become zero and surplus ones are dropped. A 2x2 Gray8 picture given no bytes
  // holds four zeros, and a width of 0 gives an empty buffer.
  bytes.resize(image.pixels.stride * static_cast<size_t>(height));
  image.pixels.bytes = base::ByteBuffer::Zeroed(bytes.size()).value;
  std::copy(bytes.begin(), bytes.end(), image.pixels.bytes.data());
  image.palette = std::move(palette);
  return image;
}

// Builds one pixel from three separate planes of one byte each. The subsampling keeps its default,
// which makes no difference at coordinate (0, 0).
DecodedImage ycbcrPixel(uint8_t y, uint8_t cb, uint8_t cr) {
  DecodedImage image;
  image.layout = PixelLayout::YCbCr;
  image.bounds = {0, 0, 1, 1};
  for (auto [plane, value] : {std::pair{&image.y, y}, {&image.cb, cb}, {&image.cr, cr}}) {
    plane->bytes = base::ByteBuffer::Zeroed(1).value;
    plane->bytes[0] = value;
    plane->stride = 1;
  }
  return image;
}

// Chroma 128 is neutral, so Y = 128 comes out as 128 * 257 = 0x8080 in all three channels. With
// all three samples at 127, chroma lies one below neutral: from 0x7F7F, red and blue drop to
// 0x7E18 and 0x7DB9 while green rises to 0x808E. The low bytes show that the result is computed in
// 16 bits and not widened from 8.
TEST(YCbCrFormula, WorkedExamples) {
  struct Case {
    uint8_t y, cb, cr;
    uint16_t r, g, b;
  };
  for (const Case& c :
       {Case{128, 128, 128, 0x8080, 0x8080, 0x8080}, Case{127, 127, 127, 0x7E18, 0x808E, 0x7DB9},
        Case{255, 0, 255, 0xFFFF, 0xD15A, 0x1D2E},   // red clamped high
        Case{0, 255, 0, 0x0000, 0x2FB4, 0xE10B}}) {  // red clamped low
    SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.cb) << "," << int(c.cr));
    Rgba16 colour = CanonicalColour(ycbcrPixel(c.y, c.cb, c.cr), 0, 0);
    EXPECT_EQ(colour, (Rgba16{c.r, c.g, c.b, 0xffff}));
  }
  // The top bytes make the 8-bit truecolour samples: 7E 80 7D.
  Rgba16 colour = CanonicalColour(ycbcrPixel(127, 127, 127), 0, 0);
  EXPECT_EQ((std::array{colour.r >> 8, colour.g >> 8, colour.b >> 8}),
            (std::array{0x7E, 0x80, 0x7D}));
}

// No ink gives white, and full black gives 0 whatever the other inks are. In the last case K = 128
// leaves 255 - 128 = 127, which widens to 127 * 257 = 0x7F7F in red and blue, while full magenta
// removes green.
TEST(CmykFormula, WorkedExamples) {
  EXPECT_EQ(CanonicalColour(onePixel(PixelLayout::Cmyk, {0, 0, 0, 0}), 0, 0),
            (Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_EQ(CanonicalColour(onePixel(PixelLayout::Cmyk, {10, 200, 30, 255}), 0, 0),
            (Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(CanonicalColour(onePixel(PixelLayout::Cmyk, {0, 255, 0, 128}), 0, 0),
            (Rgba16{0x7F7F, 0, 0x7F7F, 65535}));
}

TEST(ChromaSiting, FourTwoZeroBlocksShareChroma) {
  // 4x4 picture at 4:2:0: chroma plane 2x2, each sample covering one 2x2 block.
  DecodedImage image;
  image.layout = PixelLayout::YCbCr;
  image.subsampling = ChromaSubsampling::k420;
  image.bounds = {0, 0, 4, 4};
  image.y.bytes = base::ByteBuffer::Zeroed(16).value;
  image.y.stride = 4;
  for (Plane* p : {&image.cb, &image.cr}) {
    p->bytes = base::ByteBuffer::Zeroed(4).value;
    p->stride = 2;
  }
  // Luma and Cb are constant, so a difference between two pixels can come from the choice of Cr
  // sample alone.
  for (size_t i = 0; i < 16; ++i) image.y.bytes[i] = 128;
  const uint8_t cr[4] = {40, 90, 160, 230};
  for (size_t i = 0; i < 4; ++i) {
    image.cb.bytes[i] = 128;
    image.cr.bytes[i] = cr[i];
  }
  for (int64_t y = 0; y < 4; ++y) {
    for (int64_t x = 0; x < 4; ++x) {
      // Halving both coordinates finds the block: pixel (3, 2) gives (2 / 2) * 2 + 3 / 2 = 3, so
      // Cr is 230.
      const uint8_t blockCr = cr[(y / 2) * 2 + x / 2];
      EXPECT_EQ(CanonicalColour(image, x, y), CanonicalColour(ycbcrPixel(128, 128, blockCr), 0, 0))
          << x << "," << y;
    }
  }
}

// Grey is derived from the converted colour and not copied from the Y sample: Y = 255 with Cb = 0
// and Cr = 255 gives 202. Gray16 is stored high byte first, so its 8-bit grey is the first byte,
// and Gray8 widens by 257, turning 0x5A into 0x5A5A.
TEST(Grey, WorkedExamples) {
  EXPECT_EQ(ToGrey8(ycbcrPixel(127, 127, 127), 0, 0), 127);
  EXPECT_EQ(ToGrey8(ycbcrPixel(255, 0, 255), 0, 0), 202);
  EXPECT_EQ(ToGrey8(onePixel(PixelLayout::Gray16, {0xAB, 0xCD}), 0, 0), 0xAB);
  EXPECT_EQ(ToGrey16(onePixel(PixelLayout::Gray8, {0x5A}), 0, 0), 0x5A * 257);
  EXPECT_EQ(ToGrey16(onePixel(PixelLayout::Gray16, {0xAB, 0xCD}), 0, 0), 0xABCD);
  // Grey ignores alpha and takes the premultiplied colour: white at half alpha.
  EXPECT_EQ(ToGrey8(onePixel(PixelLayout::Rgba8Straight, {255, 255, 255, 128}), 0, 0), 128);
}

TEST(Straight, WorkedExamples) {
  const DecodedImage half = onePixel(PixelLayout::Rgba8Straight, {200, 100, 50, 128});
  // The 8-bit form returns the stored bytes, but the 16-bit form goes through the premultiplied
  // colour and rounds down twice. Red 200 becomes 25800, then floor(25800 * 65535 / 32896) = 51398
  // = 0xC8C6, slightly below 200 * 257 = 0xC8C8.
  EXPECT_EQ(ToStraight8(half, 0, 0), (Rgba8{200, 100, 50, 128}));
  EXPECT_EQ(ToStraight16(half, 0, 0), (Rgba16{0xC8C6, 0x6463, 0x3231, 0x8080}));

  // Fully transparent: a straight 8-bit colour keeps its bytes in 8-bit form only.
  const DecodedImage clear8 = onePixel(PixelLayout::Rgba8Straight, {200, 100, 50, 0});
  EXPECT_EQ(ToStraight8(clear8, 0, 0), (Rgba8{200, 100, 50, 0}));
  EXPECT_EQ(ToStraight16(clear8, 0, 0), (Rgba16{0, 0, 0, 0}));
  const DecodedImage clear16 =
      onePixel(PixelLayout::Rgba16Straight, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0});
  // The rule mirrors the 8-bit case: at alpha 0 the stored colour survives in its own 16-bit form,
  // and the 8-bit form is all zero because the premultiplied colour it starts from is zero.
  EXPECT_EQ(ToStraight16(clear16, 0, 0), (Rgba16{0x1234, 0x5678, 0x9ABC, 0}));
  EXPECT_EQ(ToStraight8(clear16, 0, 0), (Rgba8{0, 0, 0, 0}));
  const DecodedImage premulClear = onePixel(PixelLayout::Rgba8Premul, {0, 0, 0, 0});
  EXPECT_EQ(ToStraight8(premulClear, 0, 0), (Rgba8{0, 0, 0, 0}));

  // Palette colours: straight ones as held, opaque ones through their canonical colour.
  DecodedImage paletted = onePixel(PixelLayout::Paletted, {1});
  // The last member marks an entry as holding straight alpha. Pixel index 1 picks the transparent
  // one, whose colour survives as straight 8-bit but is zero as canonical colour.
  paletted.palette = {{1, 2, 3, 255, false}, {200, 100, 50, 0, true}};
  EXPECT_EQ(ToStraight8(paletted, 0, 0), (Rgba8{200, 100, 50, 0}));
  EXPECT_EQ(ToStraight8(paletted.palette[0]), (Rgba8{1, 2, 3, 255}));
  EXPECT_EQ(CanonicalColour(paletted, 0, 0), (Rgba16{0, 0, 0, 0}));
}

TEST(CanonicalColour, InterleavedLayouts) {
  struct Case {
    PixelLayout layout;
    std::initializer_list<uint8_t> bytes;
    Rgba16 want;
  };
  // 8-bit samples widen by 257, so 0xFF maps to 0xFFFF, and 16-bit samples are read high byte
  // first. Premultiplied layouts are just widened, while straight ones are also multiplied by
  // alpha and rounded down.
  const Case cases[] = {
      {PixelLayout::Gray8, {0x80}, {0x8080, 0x8080, 0x8080, 0xffff}},
      {PixelLayout::Gray16, {0x12, 0x34}, {0x1234, 0x1234, 0x1234, 0xffff}},
      {PixelLayout::Rgba8Premul, {10, 20, 30, 40}, {10 * 257, 20 * 257, 30 * 257, 40 * 257}},
      // floor(200 * 257 * 128 / 255) = 25800
      {PixelLayout::Rgba8Straight, {200, 100, 50, 128}, {25800, 12900, 6450, 32896}},
      {PixelLayout::Rgba16Premul, {1, 2, 3, 4, 5, 6, 7, 8}, {0x0102, 0x0304, 0x0506, 0x0708}},
      // floor(0xC8C8 * 0x8080 / 65535) = 25800
      {PixelLayout::Rgba16Straight,
       {0xC8, 0xC8, 0, 0, 0xFF, 0xFF, 0x80, 0x80},
       {25800, 0, 0x8080, 0x8080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    EXPECT_EQ(CanonicalColour(onePixel(c.layout, c.bytes), 0, 0), c.want);
  }
}

TEST(Straight, UnpremultipliesAndRoundsDown) {
  // c = 0x4000, a = 0x8000: floor(0x4000 * 65535 / 0x8000) = 32767.
  EXPECT_EQ(ToStraight16(Rgba16{0x4000, 0, 0x8000, 0x8000}), (Rgba16{32767, 0, 65535, 0x8000}));
  // The 8-bit result is the top byte of the 16-bit one: 32767 >> 8 = 127 and 0x8000 >> 8 = 128.
  // Blue equals alpha, so it comes back as full intensity.
  EXPECT_EQ(ToStraight8(Rgba16{0x4000, 0, 0x8000, 0x8000}), (Rgba8{127, 0, 255, 128}));
  EXPECT_EQ(ToStraight8(Rgba16{0x1234, 0x5678, 0x9ABC, 0xffff}), (Rgba8{0x12, 0x56, 0x9A, 255}));
}

TEST(IsOpaque, ByLayout) {
  // A 16-bit alpha counts as opaque when both its bytes are 255, hence the cases 65280 and 255
  // with one byte each. A picture without pixels is opaque, since no pixel contradicts it. For
  // palettes the entries that pixels refer to decide, and an index past the end of the palette is
  // not opaque.
  const struct {
    std::string name;
    DecodedImage image;
    bool opaque;
  } cases[] = {
      {"Gray8", picture(PixelLayout::Gray8, 2, 2), true},
      {"Cmyk", picture(PixelLayout::Cmyk, 2, 2), true},
      {"YCbCr", ycbcrPixel(0, 0, 0), true},
      {"Rgba8 all 255", picture(PixelLayout::Rgba8Premul, 2, 1, {0, 0, 0, 255, 9, 9, 9, 255}),
       true},
      {"Rgba8 one 254", picture(PixelLayout::Rgba8Straight, 2, 1, {0, 0, 0, 255, 9, 9, 9, 254}),
       false},
      {"Rgba16 all 65535", picture(PixelLayout::Rgba16Premul, 1, 1, {0, 0, 0, 0, 0, 0, 255, 255}),
       true},
      {"Rgba16 65280", picture(PixelLayout::Rgba16Straight, 1, 1, {0, 0, 0, 0, 0, 0, 255, 0}),
       false},
      {"Rgba16 255", picture(PixelLayout::Rgba16Straight, 1, 1, {0, 0, 0, 0, 0, 0, 0, 255}), false},
      {"empty bounds", picture(PixelLayout::Rgba8Straight, 0, 3), true},
      {"palette, transparent colour used",
       picture(PixelLayout::Paletted, 2, 1, {0, 1}, {{1, 2, 3, 255, false}, {0, 0, 0, 0, true}}),
       false},
      {"palette, premultiplied half alpha used",
       picture(PixelLayout::Paletted, 1, 1, {1}, {{1, 2, 3, 255, false}, {0, 0, 0, 128, false}}),
       false},
      {"palette, transparent colour unused",
       picture(PixelLayout::Paletted, 2, 1, {0, 0}, {{1, 2, 3, 255, false}, {0, 0, 0, 0, true}}),
       true},
      {"palette, index without an entry", picture(PixelLayout::Paletted, 1, 1, {2}, {{}, {}}),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOpaque(c.image), c.opaque) << c.name;
}

TEST(IsOpaque, TakesAPictureMarkedOpaqueAtItsWord) {
  DecodedImage marked = picture(PixelLayout::Rgba8Premul, 1, 1, {0, 0, 0, 0});
  // The pixel has alpha 0, so the answer changes through the flag alone.
  EXPECT_FALSE(IsOpaque(marked));
  marked.knownOpaque = true;
  EXPECT_TRUE(IsOpaque(marked)) << "the pixels are not read";
}

}  // namespace
}  // namespace zip2apng::image
