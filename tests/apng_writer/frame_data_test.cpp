// Frame image data: scanline layout, sample values per layout and kind, and the
// zlib stream of each frame, read back with zlib.
#include "apng_writer/frame_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "apng_writer/row_builders.h"
#include "base/byte_order.h"
#include "tests/support/apng_checker.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/names.h"
#include "tests/support/test_pictures.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::apng_test {

using image::Bounds;
using image::ChromaSubsampling;
using image::DecodedImage;
using image::PaletteColour;
using image::PixelLayout;

using namespace test_support;  // the test pictures, the stream reader, the memory sink and NameOf
namespace {

using apng_writer::EncodingKind;
using apng_writer::FrameDataState;
using Bytes = std::vector<uint8_t>;

// One frame's compressed stream, copied out of the state that holds it.
Bytes compressFrame(const DecodedImage& image, EncodingKind kind, FrameDataState& state) {
  const auto [stream, err] = apng_writer::CompressFrame(image, kind, {}, state);
  EXPECT_TRUE(test_support::Succeeded(err));
  return Bytes(stream.begin(), stream.end());
}

Bytes scanlinesOf(const DecodedImage& image, EncodingKind kind) {
  FrameDataState state;
  const Bytes stream = compressFrame(image, kind, state);
  auto rows = Inflate(stream);
  EXPECT_TRUE(rows.has_value());
  return rows.value_or(Bytes{});
}

DecodedImage ycbcrRow(ChromaSubsampling s, const Bytes& y, const Bytes& cb, const Bytes& cr) {
  return MakeYCbCr(s, Bounds{0, 0, static_cast<int64_t>(y.size()), 1}, y, cb, cr);
}

struct PixelCase {
  std::string name;
  DecodedImage image;
  EncodingKind kind;
  Bytes scanline;  // filter byte included
};

std::vector<PixelCase> pixelCases() {
  const auto k444 = ChromaSubsampling::k444;
  std::vector<PixelCase> cases;
  cases.push_back({"YCbCrTruecolour16",
                   ycbcrRow(k444, {128, 127, 255, 0}, {128, 127, 0, 255}, {128, 127, 255, 0}),
                   EncodingKind::Truecolour16,
                   {0,    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E, 0x18, 0x80, 0x8E, 0x7D, 0xB9,
                    0xFF, 0xFF, 0xD1, 0x5A, 0x1D, 0x2E, 0x00, 0x00, 0x2F, 0xB4, 0xE1, 0x0B}});
  cases.push_back({"YCbCrTruecolour8",
                   ycbcrRow(k444, {127}, {127}, {127}),
                   EncodingKind::Truecolour8,
                   {0, 0x7E, 0x80, 0x7D}});
  cases.push_back(
      {"CmykTruecolour16",
       MakeImage(PixelLayout::Cmyk, 3, 1, {0, 0, 0, 0, 10, 20, 30, 255, 0, 255, 0, 128}),
       EncodingKind::Truecolour16,
       {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x7F, 0x7F, 0x00, 0x00, 0x7F,
        0x7F}});
  cases.push_back({"YCbCrGreyscale8",
                   ycbcrRow(k444, {127, 255}, {127, 0}, {127, 255}),
                   EncodingKind::Greyscale8,
                   {0, 127, 202}});
  cases.push_back({"Gray16Greyscale8",
                   MakeImage(PixelLayout::Gray16, 2, 1, {0x12, 0x34, 0xAB, 0xFF}),
                   EncodingKind::Greyscale8,
                   {0, 0x12, 0xAB}});
  cases.push_back({"Gray8Greyscale16",
                   MakeImage(PixelLayout::Gray8, 2, 1, {0xAB, 0x01}),
                   EncodingKind::Greyscale16,
                   {0, 0xAB, 0xAB, 0x01, 0x01}});
  cases.push_back({"WhiteHalfAlphaGreyscale8",
                   MakeImage(PixelLayout::Rgba8Straight, 1, 1, {255, 255, 255, 128}),
                   EncodingKind::Greyscale8,
                   {0, 128}});
  cases.push_back({"StraightTruecolourAlpha8",
                   MakeImage(PixelLayout::Rgba8Straight, 1, 1, {200, 100, 50, 128}),
                   EncodingKind::TruecolourAlpha8,
                   {0, 0xC8, 0x64, 0x32, 0x80}});
  cases.push_back({"StraightTruecolourAlpha16",
                   MakeImage(PixelLayout::Rgba8Straight, 1, 1, {200, 100, 50, 128}),
                   EncodingKind::TruecolourAlpha16,
                   {0, 0xC8, 0xC6, 0x64, 0x63, 0x32, 0x31, 0x80, 0x80}});
  // Fully transparent colours pass as stored only when held in the result's own form.
  cases.push_back({"TransparentStraight8KeepsColour",
                   MakeImage(PixelLayout::Rgba8Straight, 1, 1, {200, 100, 50, 0}),
                   EncodingKind::TruecolourAlpha8,
                   {0, 200, 100, 50, 0}});
  cases.push_back({"TransparentStraightPaletteKeepsColour",
                   MakeImage(PixelLayout::Paletted, 2, 1, {1, 0},
                             {{1, 2, 3, 255, false}, {200, 100, 50, 0, true}}),
                   EncodingKind::TruecolourAlpha8,
                   {0, 200, 100, 50, 0, 1, 2, 3, 255}});
  cases.push_back({"TransparentStraight16Clears",
                   MakeImage(PixelLayout::Rgba16Straight, 1, 1, {1, 2, 3, 4, 5, 6, 0, 0}),
                   EncodingKind::TruecolourAlpha8,
                   {0, 0, 0, 0, 0}});
  cases.push_back({"TransparentStraight8In16Clears",
                   MakeImage(PixelLayout::Rgba8Straight, 1, 1, {200, 100, 50, 0}),
                   EncodingKind::TruecolourAlpha16,
                   {0, 0, 0, 0, 0, 0, 0, 0, 0}});
  cases.push_back(
      {"TransparentStraight16Keeps",
       MakeImage(PixelLayout::Rgba16Straight, 1, 1, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0}),
       EncodingKind::TruecolourAlpha16,
       {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0}});
  const std::vector<PaletteColour> sixteen(16);
  cases.push_back({"Indexed1Packing",
                   MakeImage(PixelLayout::Paletted, 5, 1, {1, 0, 1, 1, 0}, sixteen),
                   EncodingKind::Indexed1,
                   {0, 0xB0}});
  cases.push_back({"Indexed2Packing",
                   MakeImage(PixelLayout::Paletted, 3, 1, {3, 1, 2}, sixteen),
                   EncodingKind::Indexed2,
                   {0, 0xD8}});
  cases.push_back({"Indexed4Packing",
                   MakeImage(PixelLayout::Paletted, 3, 1, {10, 5, 15}, sixteen),
                   EncodingKind::Indexed4,
                   {0, 0xA5, 0xF0}});
  cases.push_back({"Indexed1FullBytes",
                   MakeImage(PixelLayout::Paletted, 9, 1, {1, 0, 0, 0, 0, 0, 0, 1, 1}, sixteen),
                   EncodingKind::Indexed1,
                   {0, 0x81, 0x80}});
  cases.push_back(
      {"Indexed8",
       MakeImage(PixelLayout::Paletted, 3, 1, {7, 0, 255}, std::vector<PaletteColour>(256)),
       EncodingKind::Indexed8,
       {0, 7, 0, 255}});
  return cases;
}

TEST(FrameDataTest, PixelBytesOfTheWorkedExamples) {
  for (const PixelCase& c : pixelCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanlinesOf(c.image, c.kind), c.scanline);
  }
}

// Each YCbCr example as a one-pixel frame gives the same bytes in every
// subsampling, through the specialised rows and the general one alike.
TEST(FrameDataTest, YCbCrPixelInEverySubsampling) {
  const struct {
    uint8_t y, cb, cr;
    Bytes samples;
  } examples[] = {{128, 128, 128, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
                  {127, 127, 127, {0x7E, 0x18, 0x80, 0x8E, 0x7D, 0xB9}},
                  {255, 0, 255, {0xFF, 0xFF, 0xD1, 0x5A, 0x1D, 0x2E}},
                  {0, 255, 0, {0x00, 0x00, 0x2F, 0xB4, 0xE1, 0x0B}}};
  for (const auto& e : examples) {
    for (int s = 0; s <= static_cast<int>(ChromaSubsampling::k410); ++s) {
      SCOPED_TRACE(testing::Message() << "Y " << int(e.y) << " subsampling " << s);
      Bytes expected{0};
      expected.insert(expected.end(), e.samples.begin(), e.samples.end());
      EXPECT_EQ(scanlinesOf(ycbcrRow(static_cast<ChromaSubsampling>(s), {e.y}, {e.cb}, {e.cr}),
                            EncodingKind::Truecolour16),
                expected);
    }
  }
}

TEST(FrameDataTest, Chroma420BlockSharedByItsFourPixels) {
  // 4 x 4 pixels of one Y, with a different chroma for each 2 x 2 block.
  const DecodedImage image = MakeYCbCr(ChromaSubsampling::k420, Bounds{0, 0, 4, 4}, Bytes(16, 100),
                                       {60, 90, 120, 150}, {200, 170, 140, 110});
  const Bytes rows = scanlinesOf(image, EncodingKind::Truecolour16);
  ASSERT_EQ(rows.size(), 4u * 25u);
  auto pixel = [&](int x, int y) {
    return Bytes(&rows[y * 25 + 1 + x * 6], &rows[y * 25 + 7 + x * 6]);
  };
  for (int by = 0; by < 2; ++by) {
    for (int bx = 0; bx < 2; ++bx) {
      const Bytes corner = pixel(2 * bx, 2 * by);
      EXPECT_EQ(pixel(2 * bx + 1, 2 * by), corner);
      EXPECT_EQ(pixel(2 * bx, 2 * by + 1), corner);
      EXPECT_EQ(pixel(2 * bx + 1, 2 * by + 1), corner);
    }
  }
  EXPECT_NE(pixel(0, 0), pixel(2, 0));
  EXPECT_NE(pixel(0, 0), pixel(0, 2));
}

// Every frame's stream stands alone: 78 9C, then deflate data, then the Adler-32
// of its own H x L bytes; each scanline starts with filter byte 0. The frames
// change width so that the reused row buffer grows and shrinks.
TEST(FrameDataTest, EachFrameIsOneCompleteZlibStream) {
  FrameDataState state;
  const struct { int64_t width, height; } sizes[] = {{40, 30}, {300, 200}, {7, 3}, {301, 201}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const DecodedImage image =
        RandomImage(PixelLayout::YCbCr, Bounds{0, 0, size.width, size.height}, true, seed++,
                    ChromaSubsampling::k420);
    const Bytes stream = compressFrame(image, EncodingKind::Truecolour16, state);
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(stream[0], 0x78);
    EXPECT_EQ(stream[1], 0x9C);
    const auto rows = Inflate(stream);
    ASSERT_TRUE(rows.has_value());
    const size_t rowBytes = 1 + 6 * static_cast<size_t>(size.width);
    ASSERT_EQ(rows->size(), rowBytes * static_cast<size_t>(size.height));
    for (size_t at = 0; at < rows->size(); at += rowBytes) EXPECT_EQ((*rows)[at], 0) << at;
    const uint32_t adler =
        static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), rows->data(), rows->size()));
    EXPECT_EQ(Load32(&stream[stream.size() - 4]), adler);
    // The first row's pixels, recomputed with the picture model's formula.
    for (int64_t x = 0; x < size.width; ++x) {
      const image::Rgba16 c = image::CanonicalColour(image, x, 0);
      const uint8_t* p = &(*rows)[1 + 6 * x];
      EXPECT_EQ((p[0] << 8 | p[1]), c.r);
      EXPECT_EQ((p[4] << 8 | p[5]), c.b);
    }
  }
}

TEST(FrameDataTest, EmptyBoundsStillGiveACompleteStream) {
  FrameDataState state;
  // No rows: the header, an empty final block and the Adler-32 of nothing.
  const Bytes noRows =
      compressFrame(MakeImage(PixelLayout::Gray8, 5, 0), EncodingKind::Greyscale8, state);
  ASSERT_GE(noRows.size(), 6u);
  EXPECT_EQ(Bytes(noRows.begin(), noRows.begin() + 2), (Bytes{0x78, 0x9C}));
  EXPECT_EQ(Bytes(noRows.end() - 4, noRows.end()), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(Inflate(noRows), Bytes{});
  // No columns: every scanline is its filter byte alone.
  const Bytes noColumns =
      compressFrame(MakeImage(PixelLayout::YCbCr, 0, 3), EncodingKind::Truecolour16, state);
  EXPECT_EQ(Inflate(noColumns), (Bytes{0, 0, 0}));
  // Bounds whose maximum lies below the minimum hold no pixels either.
  const Bytes inverted = compressFrame(MakeImage(PixelLayout::Gray8, Bounds{5, 5, 2, 7}),
                                       EncodingKind::Greyscale8, state);
  EXPECT_EQ(Inflate(inverted), (Bytes{0, 0}));
}

TEST(FrameDataTest, ScanlinesBeyondMemoryAreOutOfMemory) {
  FrameDataState state;
  DecodedImage wide = MakeImage(PixelLayout::Gray8, 0, 0);
  wide.bounds = Bounds{0, 0, int64_t{1} << 61, 1};
  EXPECT_EQ(apng_writer::GeometryOf(wide, EncodingKind::TruecolourAlpha16).err,
            base::ErrOutOfMemory);
  DecodedImage tall = MakeImage(PixelLayout::Gray8, 0, 0);
  tall.bounds = Bounds{0, 0, int64_t{1} << 32, int64_t{1} << 32};
  EXPECT_EQ(apng_writer::CompressFrame(tall, EncodingKind::Truecolour16, {}, state).err,
            base::ErrOutOfMemory);
}

// Every ink with every K, through the rows the writer takes, against the CMYK
// formula worked out here in 64-bit arithmetic: pixel (x, y) holds C = x,
// M = 255 - x, Y = x ^ y and K = y.
TEST(FrameDataTest, CmykRowsGiveTheFormulaForEveryInkAndK) {
  Bytes pixels;
  for (unsigned y = 0; y < 256; ++y) {
    for (unsigned x = 0; x < 256; ++x) {
      pixels.insert(pixels.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(255 - x),
                                   static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(y)});
    }
  }
  const DecodedImage image = MakeImage(PixelLayout::Cmyk, 256, 256, pixels);
  auto formula = [](uint64_t ink, uint64_t k) {
    return (65535 - ink * 257) * (65535 - k * 257) / 65535;
  };
  for (const EncodingKind kind : {EncodingKind::Truecolour16, EncodingKind::TruecolourAlpha16,
                                  EncodingKind::Truecolour8, EncodingKind::TruecolourAlpha8}) {
    SCOPED_TRACE(NameOf(kind));
    const auto [geometry, err] = apng_writer::GeometryOf(image, kind);
    ASSERT_TRUE(test_support::Succeeded(err));
    Bytes rows(geometry.totalBytes);
    apng_writer::BuildScanlines(image, kind, geometry,
                                apng_writer::RowBuilders::SpecialisedWhereAvailable, rows);
    const bool wide = apng_writer::FormatOf(kind).bitDepth == 16;
    const size_t bytesPerPixel = apng_writer::BitsPerPixelOf(kind) / 8;
    const size_t channels = bytesPerPixel / (wide ? 2 : 1);
    int mismatches = 0;
    for (size_t p = 0; p < 256 * 256; ++p) {
      const uint8_t* in = &pixels[4 * p];
      const uint8_t* out = &rows[(p / 256) * geometry.rowBytes + 1 + (p % 256) * bytesPerPixel];
      for (size_t c = 0; c < channels; ++c) {
        const uint64_t expected = c == 3 ? 65535 : formula(in[c], in[3]);
        const uint64_t got = wide ? uint64_t{base::LoadBe16(out + 2 * c)} : out[c];
        if (got != (wide ? expected : expected >> 8) && ++mismatches <= 5) {
          ADD_FAILURE() << "C M Y K " << int(in[0]) << " " << int(in[1]) << " " << int(in[2]) << " "
                        << int(in[3]) << " channel " << c << ": " << got;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Every layout in every kind that it can be written in, YCbCr in all six
// subsamplings: the specialised rows give the same bytes as the per-pixel
// conversions, over bounds that start at the origin, below zero and at every
// position within a chroma sample of 2 and of 4 pixels each way, with widths
// that end inside and on the specialised rows' blocks of 256 pixels, and every
// width from 1 to 67 pixels, which ends at each place in the vector kernels'
// steps and tails.
TEST(FrameDataTest, SpecialisedRowsMatchThePerPixelReference) {
  std::vector<Bounds> boundsList = {{0, 0, 515, 3}, {2, 4, 514, 7}, {3, 1, 70, 4},
                                    {1, 3, 258, 6}, {6, 2, 519, 5}, {-3, -2, 300, 3},
                                    {-4, -1, 9, 2}, {0, 0, 1, 1}};
  for (int64_t width = 1; width <= 67; ++width) boundsList.push_back({0, 0, width, 2});
  int comparisons = 0;
  for (int k = 0; k <= static_cast<int>(EncodingKind::Indexed8); ++k) {
    const auto kind = static_cast<EncodingKind>(k);
    const bool indexed = apng_writer::IsIndexed(kind);
    const bool opaqueOnly = kind == EncodingKind::Truecolour8 || kind == EncodingKind::Truecolour16;
    const size_t paletteColours =
        indexed ? (size_t{1} << apng_writer::FormatOf(kind).bitDepth) : 256;
    for (int l = 0; l <= static_cast<int>(PixelLayout::Cmyk); ++l) {
      const auto layout = static_cast<PixelLayout>(l);
      if (indexed && layout != PixelLayout::Paletted) continue;
      const int subsamplings = layout == PixelLayout::YCbCr ? 6 : 1;
      for (int s = 0; s < subsamplings; ++s) {
        for (const Bounds& bounds : boundsList) {
          SCOPED_TRACE(testing::Message()
                       << NameOf(layout) << " kind " << NameOf(kind) << " subsampling "
                       << NameOf(static_cast<ChromaSubsampling>(s)) << " bounds " << bounds.min_x
                       << "," << bounds.min_y);
          const DecodedImage image = RandomImage(layout, bounds, opaqueOnly, 77 + comparisons,
                                                 static_cast<ChromaSubsampling>(s), paletteColours);
          const auto [geometry, err] = apng_writer::GeometryOf(image, kind);
          ASSERT_TRUE(test_support::Succeeded(err));
          // Different fillings, so that a byte neither builder writes shows up.
          Bytes fast(geometry.totalBytes, 0xAA);
          Bytes perPixel(geometry.totalBytes, 0x55);
          apng_writer::BuildScanlines(image, kind, geometry,
                                      apng_writer::RowBuilders::SpecialisedWhereAvailable, fast);
          apng_writer::BuildScanlines(image, kind, geometry,
                                      apng_writer::RowBuilders::PerPixelReference, perPixel);
          ASSERT_EQ(fast, perPixel);
          ++comparisons;
        }
      }
    }
  }
  EXPECT_EQ(comparisons, (8 + 67) * (6 * (8 + 6) + 4));
}

// The premultiplied builder's shortcuts: alpha mostly 0 or 255, where the
// builder copies or clears a pixel, among partly transparent pixels, and an
// opaque picture that says so (knownOpaque), which is copied row by row.
TEST(FrameDataTest, PremultipliedRowsTakeTheirShortcutsExactly) {
  for (const bool knownOpaque : {false, true}) {
    SCOPED_TRACE(knownOpaque ? "known opaque" : "alpha 0, 255 and between");
    DecodedImage image = RandomImage(PixelLayout::Rgba8Premul, {0, 0, 97, 5}, knownOpaque, 5);
    image.knownOpaque = knownOpaque;
    if (!knownOpaque) {
      for (int64_t y = 0; y < 5; ++y) {
        uint8_t* row = image.pixels.Row(static_cast<size_t>(y));
        for (size_t x = 0; x < 97; ++x) {
          uint8_t* pixel = row + 4 * x;
          if (x % 3 == 0) pixel[3] = 255;
          if (x % 3 == 1) pixel[3] = 0;
          for (int k = 0; k < 3; ++k) pixel[k] = std::min(pixel[k], pixel[3]);
        }
      }
    }
    const auto [geometry, err] = apng_writer::GeometryOf(image, EncodingKind::TruecolourAlpha8);
    ASSERT_TRUE(test_support::Succeeded(err));
    Bytes fast(geometry.totalBytes, 0xAA);
    Bytes perPixel(geometry.totalBytes, 0x55);
    apng_writer::BuildScanlines(image, EncodingKind::TruecolourAlpha8, geometry,
                                apng_writer::RowBuilders::SpecialisedWhereAvailable, fast);
    apng_writer::BuildScanlines(image, EncodingKind::TruecolourAlpha8, geometry,
                                apng_writer::RowBuilders::PerPixelReference, perPixel);
    EXPECT_EQ(fast, perPixel);
  }
}

}  // namespace
}  // namespace zip2apng::apng_test
