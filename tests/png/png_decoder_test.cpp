// Hand-made streams, each the smallest that shows one rule: the layouts and
// the tRNS cases, the palette rules, the chunk order, APNG frames, and every
// message at its cause.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "base/byte_source.h"
#include "image/png/decoder.h"
#include "image/png/scanlines.h"
#include "tests/support/assertions.h"
#include "tests/support/guard_page.h"
#include "tests/support/png_fixtures.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using namespace test_support;
using image::PixelLayout;
using test_support::BytesBeforeGuardPage;

// A complete stream: IHDR, the chunks between, one IDAT of `raw` scanlines, IEND.
Bytes simplePng(const Bytes& ihdr, const Bytes& raw,
                const std::vector<std::pair<std::string, Bytes>>& before = {}) {
  Png png;
  png.Chunk("IHDR", ihdr);
  for (const auto& [type, data] : before) png.Chunk(type, data);
  png.Chunk("IDAT", Zlib(raw)).End();
  return png.Stream();
}

std::string errorOf(const Bytes& bytes) {
  return std::string(image::png::Decode(bytes).err.Text());
}

image::DecodedImage decodeOk(const Bytes& bytes) {
  auto [image, err] = image::png::Decode(bytes);
  EXPECT_TRUE(test_support::Succeeded(err)) << err.Text();
  return std::move(image);
}

Bytes pixelBytes(const image::DecodedImage& image) {
  Bytes out;
  for (int64_t y = 0; y < image.bounds.Height(); ++y) {
    const uint8_t* row = image.pixels.Row(static_cast<size_t>(y));
    out.insert(out.end(), row, row + image.pixels.stride);
  }
  return out;
}

// A filter's predictor from the bytes left (a), above (b) and upper left (c),
// as the PNG standard states it.
int referencePredictor(uint8_t filter, int a, int b, int c) {
  if (filter == 1) return a;
  if (filter == 2) return b;
  if (filter == 3) return (a + b) / 2;
  if (filter == 4) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }
  return 0;
}

// The filters undone byte by byte.
void referenceUnfilter(uint8_t filter, const uint8_t* stored, const uint8_t* previous, uint8_t* out,
                       size_t rowBytes, size_t bpp) {
  for (size_t i = 0; i < rowBytes; ++i) {
    const int a = i >= bpp ? out[i - bpp] : 0, b = previous[i],
              c = i >= bpp ? previous[i - bpp] : 0;
    out[i] = static_cast<uint8_t>(stored[i] + referencePredictor(filter, a, b, c));
  }
}

// The inverse: `row` filtered with `filter` against the row above.
Bytes filterRow(uint8_t filter, const Bytes& row, const Bytes& previous, size_t bpp) {
  Bytes stored(row.size()), check(row.size());
  // Each filtered byte depends only on bytes already unfiltered, so solve byte by byte.
  for (size_t i = 0; i < row.size(); ++i) {
    for (int v = 0; v < 256; ++v) {
      stored[i] = static_cast<uint8_t>(v);
      referenceUnfilter(filter, stored.data(), previous.data(), check.data(), i + 1, bpp);
      if (check[i] == row[i]) break;
    }
  }
  return stored;
}

struct LayoutCase {
  const char* name;
  Bytes ihdr;
  std::vector<std::pair<std::string, Bytes>> chunks;
  Bytes raw;  // filter byte 0 on every row
  PixelLayout layout;
  Bytes pixels;
};

TEST(PngDecoder, LayoutsAndTransparency) {
  const std::vector<LayoutCase> cases = {
      {"grey 1-bit scaled by 255",
       Ihdr(4, 1, 1, 0),
       {},
       {0, 0b10100000},
       PixelLayout::Gray8,
       {255, 0, 255, 0}},
      {"grey 2-bit scaled by 85",
       Ihdr(4, 1, 2, 0),
       {},
       {0, 0b00011011},
       PixelLayout::Gray8,
       {0, 85, 170, 255}},
      {"grey 4-bit scaled by 17", Ihdr(2, 1, 4, 0), {}, {0, 0x1f}, PixelLayout::Gray8, {17, 255}},
      {"grey 4-bit with a key",
       Ihdr(2, 1, 4, 0),
       {{"tRNS", Be16(1)}},
       {0, 0x1f},
       PixelLayout::Rgba8Straight,
       {17, 17, 17, 0, 255, 255, 255, 255}},
      {"grey 8-bit key out of range never matches",
       Ihdr(2, 1, 8, 0),
       {{"tRNS", Be16(0x0105)}},
       {0, 5, 6},
       PixelLayout::Rgba8Straight,
       {5, 5, 5, 255, 6, 6, 6, 255}},
      {"grey 16-bit", Ihdr(1, 1, 16, 0), {}, {0, 0x12, 0x34}, PixelLayout::Gray16, {0x12, 0x34}},
      {"grey 16-bit with a key",
       Ihdr(2, 1, 16, 0),
       {{"tRNS", Be16(0x1234)}},
       {0, 0x12, 0x34, 0x12, 0x35},
       PixelLayout::Rgba16Straight,
       {0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0, 0, 0x12, 0x35, 0x12, 0x35, 0x12, 0x35, 255, 255}},
      {"RGB 8-bit opaque",
       Ihdr(1, 1, 8, 2),
       {},
       {0, 1, 2, 3},
       PixelLayout::Rgba8Premul,
       {1, 2, 3, 255}},
      {"RGB 8-bit with a key",
       Ihdr(2, 1, 8, 2),
       {{"tRNS", Concat({Be16(1), Be16(2), Be16(3)})}},
       {0, 1, 2, 3, 1, 2, 4},
       PixelLayout::Rgba8Straight,
       {1, 2, 3, 0, 1, 2, 4, 255}},
      {"RGB 16-bit opaque",
       Ihdr(1, 1, 16, 2),
       {},
       {0, 1, 2, 3, 4, 5, 6},
       PixelLayout::Rgba16Premul,
       {1, 2, 3, 4, 5, 6, 255, 255}},
      {"RGB 16-bit with a key",
       Ihdr(1, 1, 16, 2),
       {{"tRNS", Bytes{1, 2, 3, 4, 5, 6}}},
       {0, 1, 2, 3, 4, 5, 6},
       PixelLayout::Rgba16Straight,
       {1, 2, 3, 4, 5, 6, 0, 0}},
      {"grey+alpha 8-bit",
       Ihdr(1, 1, 8, 4),
       {},
       {0, 9, 7},
       PixelLayout::Rgba8Straight,
       {9, 9, 9, 7}},
      {"grey+alpha 16-bit",
       Ihdr(1, 1, 16, 4),
       {},
       {0, 1, 2, 3, 4},
       PixelLayout::Rgba16Straight,
       {1, 2, 1, 2, 1, 2, 3, 4}},
      {"RGBA 8-bit",
       Ihdr(1, 1, 8, 6),
       {},
       {0, 1, 2, 3, 4},
       PixelLayout::Rgba8Straight,
       {1, 2, 3, 4}},
      {"RGBA 16-bit",
       Ihdr(1, 1, 16, 6),
       {},
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       PixelLayout::Rgba16Straight,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"indexed 2-bit",
       Ihdr(4, 1, 2, 3),
       {{"PLTE", Bytes(12, 9)}},
       {0, 0b11100100},
       PixelLayout::Paletted,
       {3, 2, 1, 0}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const image::DecodedImage image = decodeOk(simplePng(c.ihdr, c.raw, c.chunks));
    EXPECT_EQ(image.layout, c.layout);
    EXPECT_EQ(pixelBytes(image), c.pixels);
  }
}

TEST(PngDecoder, PaletteRules) {
  // PLTE of 2, tRNS of 3, pixels using index 3: entries 0-1 from PLTE with the
  // tRNS alpha (straight), entry 2 black with its alpha, entry 3 opaque black.
  const Bytes bytes = simplePng(Ihdr(4, 1, 2, 3), {0, 0b00011011},
                                {{"PLTE", {10, 20, 30, 40, 50, 60}}, {"tRNS", {100, 255, 7}}});
  const image::DecodedImage image = decodeOk(bytes);
  ASSERT_EQ(image.palette.size(), 4u);
  auto expect = [&](size_t i, image::PaletteColour want) {
    const image::PaletteColour& got = image.palette[i];
    EXPECT_EQ(std::tie(got.r, got.g, got.b, got.a, got.straight),
              std::tie(want.r, want.g, want.b, want.a, want.straight))
        << "entry " << i;
  };
  expect(0, {10, 20, 30, 100, true});
  expect(1, {40, 50, 60, 255, true});
  expect(2, {0, 0, 0, 7, true});
  expect(3, {0, 0, 0, 255, false});

  // Without tRNS: PLTE entries opaque, not straight; no growth when the
  // largest index is covered.
  const image::DecodedImage plain =
      decodeOk(simplePng(Ihdr(2, 1, 8, 3), {0, 1, 0}, {{"PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}));
  ASSERT_EQ(plain.palette.size(), 3u);
  EXPECT_FALSE(plain.palette[2].straight);
  EXPECT_EQ(plain.palette[2].a, 255);
  EXPECT_EQ(plain.palette[2].b, 9);

  // An index beyond PLTE grows the palette with opaque black; indices pass unchanged.
  const image::DecodedImage grown =
      decodeOk(simplePng(Ihdr(2, 1, 8, 3), {0, 200, 0}, {{"PLTE", {1, 2, 3}}}));
  ASSERT_EQ(grown.palette.size(), 201u);
  EXPECT_EQ(grown.pixels.Row(0)[0], 200);
  EXPECT_EQ(grown.palette[200].a, 255);
  EXPECT_EQ(grown.palette[200].r, 0);
}

// Each filter type on a 2-row RGB picture decodes to the rows it filtered.
TEST(PngDecoder, FiltersAndInterlaceAgreeWithPlainRows) {
  const Bytes row0 = {10, 20, 30, 40, 50, 60}, row1 = {15, 5, 250, 0, 128, 77}, zeros(6);
  const Bytes plain =
      pixelBytes(decodeOk(simplePng(Ihdr(2, 2, 8, 2), Concat({{0}, row0, {0}, row1}))));
  ASSERT_EQ(plain, (Bytes{10, 20, 30, 255, 40, 50, 60, 255, 15, 5, 250, 255, 0, 128, 77, 255}));
  for (uint8_t filter = 1; filter <= 4; ++filter) {
    const Bytes raw = Concat(
        {{filter}, filterRow(filter, row0, zeros, 3), {filter}, filterRow(filter, row1, row0, 3)});
    EXPECT_EQ(pixelBytes(decodeOk(simplePng(Ihdr(2, 2, 8, 2), raw))), plain) << int(filter);
  }
  // Adam7 of a 2x2 picture: pass 1 holds (0,0), pass 6 (1,0), pass 7 row 1.
  const Bytes interlaced = Concat({{0}, {10, 20, 30}, {0}, {40, 50, 60}, {0}, row1});
  EXPECT_EQ(pixelBytes(decodeOk(simplePng(Ihdr(2, 2, 8, 2, 1), interlaced))), plain);
}

TEST(PngDecoder, FastUnfilterGivesTheReferenceBytes) {
  std::mt19937 random(7);
  for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
    for (uint8_t filter = 0; filter <= 4; ++filter) {
      const size_t rowBytes = bpp * 37;
      Bytes stored(rowBytes), previous(rowBytes), fast(rowBytes), reference(rowBytes);
      for (int trial = 0; trial < 20; ++trial) {
        for (size_t i = 0; i < rowBytes; ++i) {
          stored[i] = static_cast<uint8_t>(random());
          previous[i] = static_cast<uint8_t>(random());
        }
        image::png::scanlines::Unfilter(filter, stored.data(), previous.data(), fast.data(),
                                        rowBytes, bpp);
        referenceUnfilter(filter, stored.data(), previous.data(), reference.data(), rowBytes, bpp);
        ASSERT_EQ(fast, reference) << "bpp " << bpp << " filter " << int(filter);
      }
    }
  }
}

// The widths the row kernel tests run: from `narrowest` to 67 pixels, which
// ends at each place in the kernels' steps (2, 8 and 16 pixels) and tails, and
// a frame's row of 600.
std::vector<size_t> kernelTestWidths(size_t narrowest) {
  std::vector<size_t> widths;
  for (size_t w = narrowest; w <= 67; ++w) widths.push_back(w);
  widths.push_back(600);
  return widths;
}

// Every version of the RGB 8 expansion the processor runs, at every width that
// ends at each place in their steps (8 and 16 pixels) and tails, and a frame's
// row of 600. The input ends at a guard page, so that reading past it faults;
// guard bytes after the output show a write past it.
TEST(PngDecoder, AddAlphaVersionsSpreadEveryPixelAndMakeItOpaque) {
  std::mt19937 random(11);
  const std::vector<size_t> widths = kernelTestWidths(0);
  constexpr size_t guardBytes = 64;
  constexpr uint8_t guard = 0x5A;
  const auto versions = base::RunnableKernels(image::png::scanlines::AddAlphaVersions());
  ASSERT_FALSE(versions.empty());
  for (const auto& version : versions) {
    for (const size_t width : widths) {
      SCOPED_TRACE(testing::Message() << version.name << " width " << width);
      Bytes rgb(3 * width);
      for (uint8_t& b : rgb) b = static_cast<uint8_t>(random());
      Bytes expected(4 * width + guardBytes, guard);
      for (size_t i = 0; i < width; ++i) {
        for (size_t k = 0; k < 3; ++k) expected[4 * i + k] = rgb[3 * i + k];
        expected[4 * i + 3] = 255;
      }
      const BytesBeforeGuardPage rgbRow(rgb);
      ASSERT_TRUE(rgbRow.data());
      Bytes out(4 * width + guardBytes, guard);
      version.run(rgbRow.data(), width, out.data());
      ASSERT_EQ(out, expected);
    }
  }
}

// Every version of Sub, Average and Paeth at a filter distance of 3 bytes
// (Unfilter's interlaced and colour-keyed RGB 8 rows) the processor runs, at
// the widths above: the reference unfilter's bytes. Both rows in end at a
// guard page; guard bytes around the output show a write outside it.
TEST(PngDecoder, UnfilterRgbVersionsMatchTheReference) {
  std::mt19937 random(17);
  constexpr size_t guardBytes = 64;
  constexpr uint8_t guard = 0xC3;
  const auto versions = base::RunnableKernels(image::png::scanlines::UnfilterRgbVersions());
  ASSERT_FALSE(versions.empty());
  for (const auto& version : versions) {
    for (const uint8_t filter : {1, 3, 4}) {
      for (const size_t width : kernelTestWidths(1)) {
        SCOPED_TRACE(testing::Message()
                     << version.name << " filter " << int(filter) << " width " << width);
        Bytes stored(3 * width), previous(3 * width), expected(3 * width + 2 * guardBytes, guard);
        for (uint8_t& b : stored) b = static_cast<uint8_t>(random());
        for (uint8_t& b : previous) b = static_cast<uint8_t>(random());
        referenceUnfilter(filter, stored.data(), previous.data(), expected.data() + guardBytes,
                          stored.size(), 3);
        const BytesBeforeGuardPage storedRow(stored), previousRow(previous);
        ASSERT_TRUE(storedRow.data() && previousRow.data());
        Bytes out(3 * width + 2 * guardBytes, guard);
        version.run(filter, storedRow.data(), previousRow.data(), out.data() + guardBytes,
                    stored.size());
        ASSERT_EQ(out, expected);
      }
    }
  }
}

// The kernels that unfilter rows of stored pixels into Rgba8 pixels: RGB 8
// rows, whose pixels gain alpha 255, and RGBA 8 rows unfiltered in place.
struct PixelKernelCase {
  const char* name;
  std::vector<base::KernelVersion<image::png::scanlines::UnfilterPixelsKernel>> versions;
  size_t storedBpp;
};

std::vector<PixelKernelCase> pixelKernelCases() {
  namespace scanlines = image::png::scanlines;
  return {{"rgb8", base::RunnableKernels(scanlines::UnfilterRgb8Versions()), 3},
          {"rgba8", base::RunnableKernels(scanlines::UnfilterRgba8Versions()), 4}};
}

// Every version of each kernel the processor runs, for each filter type, at
// every width that ends at each place in their steps (2, 8 and 16 pixels) and
// tails, and a frame's row of 600: the bytes of the reference unfilter, with
// alpha 255 for RGB 8. The stored and above rows end at a guard page, so that
// reading past either faults; guard bytes around the output show a write
// outside it. The above row's alpha bytes are random: for RGB 8 the result
// must not depend on them.
TEST(PngDecoder, UnfilterPixelsVersionsMatchTheReference) {
  std::mt19937 random(13);
  const std::vector<size_t> widths = kernelTestWidths(1);
  constexpr size_t guardBytes = 64;
  constexpr uint8_t guard = 0xA5;
  for (const PixelKernelCase& kernel : pixelKernelCases()) {
    const size_t bpp = kernel.storedBpp;
    ASSERT_FALSE(kernel.versions.empty()) << kernel.name;
    for (const auto& version : kernel.versions) {
      for (uint8_t filter = 0; filter <= 4; ++filter) {
        for (const size_t width : widths) {
          SCOPED_TRACE(testing::Message() << kernel.name << " " << version.name << " filter "
                                          << int(filter) << " width " << width);
          for (int trial = 0; trial < 3; ++trial) {
            Bytes stored(bpp * width), aboveRgba(4 * width), aboveStored(bpp * width);
            for (uint8_t& b : stored) b = static_cast<uint8_t>(random());
            for (uint8_t& b : aboveRgba) b = static_cast<uint8_t>(random());
            for (size_t i = 0; i < width; ++i)
              std::memcpy(&aboveStored[bpp * i], &aboveRgba[4 * i], bpp);
            Bytes unfiltered(bpp * width), expected(4 * width + 2 * guardBytes, guard);
            referenceUnfilter(filter, stored.data(), aboveStored.data(), unfiltered.data(),
                              unfiltered.size(), bpp);
            for (size_t i = 0; i < width; ++i) {
              uint8_t* pixel = &expected[guardBytes + 4 * i];
              pixel[3] = 255;
              std::memcpy(pixel, &unfiltered[bpp * i], bpp);
            }

            const BytesBeforeGuardPage storedRow(stored), aboveRow(aboveRgba);
            ASSERT_TRUE(storedRow.data() && aboveRow.data());
            Bytes out(4 * width + 2 * guardBytes, guard);
            version.run(filter, storedRow.data(), aboveRow.data(), out.data() + guardBytes, width);
            ASSERT_EQ(out, expected);
          }
        }
      }
    }
  }
}

// Average and Paeth in every version, for every left, above and upper left
// byte: the predictor's ties and the edges of its choices. In pixel pair p
// of a row, the second pixel's above and upper left are p's two bytes, its
// left the row's own byte for each stored lane; 86 rows give every left.
TEST(PngDecoder, UnfilterPixelsVersionsPredictForEveryNeighbourhood) {
  constexpr size_t pixels = 2 * 65536;
  for (const PixelKernelCase& kernel : pixelKernelCases()) {
    const size_t bpp = kernel.storedBpp;
    Bytes aboveRgba(4 * pixels), target(bpp * pixels), stored(bpp * pixels), expected(4 * pixels),
        out(4 * pixels);
    for (uint8_t filter : {3, 4}) {
      for (int row = 0; row < 86; ++row) {
        for (size_t i = 0; i < pixels; ++i) {
          const size_t pair = i / 2;
          for (size_t k = 0; k < 4; ++k)
            aboveRgba[4 * i + k] = static_cast<uint8_t>(k >= bpp ? row : i % 2 ? pair >> 8 : pair);
          for (size_t k = 0; k < bpp; ++k)
            target[bpp * i + k] = static_cast<uint8_t>(i % 2 ? pair + k : 3 * row + k);
        }
        for (size_t i = 0; i < pixels; ++i) {
          expected[4 * i + 3] = 255;
          for (size_t k = 0; k < bpp; ++k) {
            const int a = i > 0 ? target[bpp * (i - 1) + k] : 0, b = aboveRgba[4 * i + k],
                      c = i > 0 ? aboveRgba[4 * (i - 1) + k] : 0;
            stored[bpp * i + k] =
                static_cast<uint8_t>(target[bpp * i + k] - referencePredictor(filter, a, b, c));
            expected[4 * i + k] = target[bpp * i + k];
          }
        }
        for (const auto& version : kernel.versions) {
          version.run(filter, stored.data(), aboveRgba.data(), out.data(), pixels);
          ASSERT_EQ(out, expected)
              << kernel.name << " " << version.name << " filter " << int(filter) << " row " << row;
        }
      }
    }
  }
}

TEST(PngDecoder, FirstFcTLBeforeIdatSetsTheSize) {
  Png png;
  png.Chunk("IHDR", Ihdr(4, 4, 8, 0)).Chunk("acTL", Actl(1)).Chunk("fcTL", Fctl(0, 4, 4));
  png.Chunk("fcTL", Fctl(1, 2, 1)).Chunk("IDAT", Zlib({0, 7, 8})).End();
  const image::DecodedImage image = decodeOk(png.Stream());
  EXPECT_EQ(image.bounds.Width(), 2);
  EXPECT_EQ(image.bounds.Height(), 1);
  EXPECT_EQ(pixelBytes(image), (Bytes{7, 8}));
}

// A 2x2 grey APNG: frame 1 is the IDAT picture, frame 2 a 2x1 (or, for an
// interlaced stream, 2x2) frame carried by `frameChunks`, one fdAT each.
Bytes apngWithFrame(const std::vector<Bytes>& frameChunks, bool corruptFrameCrc = false,
                    bool interlaced = false) {
  Png png;
  png.Chunk("IHDR", Ihdr(2, 2, 8, 0, interlaced ? 1 : 0)).Chunk("acTL", Actl(2));
  png.Chunk("fcTL", Fctl(0, 2, 2));
  // Adam7 of 2x2: pass 1 holds (0,0), pass 6 (1,0), pass 7 the second row.
  png.Chunk("IDAT", Zlib(interlaced ? Bytes{0, 1, 0, 2, 0, 3, 4} : Bytes{0, 1, 2, 0, 3, 4}));
  png.Chunk("fcTL", Fctl(1, 2, interlaced ? 2 : 1));
  uint32_t sequence = 2;
  for (const Bytes& data : frameChunks)
    png.Chunk("fdAT", Concat({Be32(sequence++), data}), corruptFrameCrc);
  png.End();
  return png.Stream();
}

TEST(PngDecoder, ApngYieldsTheIdatPictureAfterVerifyingFrames) {
  const Bytes frame = Zlib({0, 9, 9});
  for (bool interlaced : {false, true}) {
    const image::DecodedImage image = decodeOk(
        apngWithFrame({interlaced ? Zlib({0, 9, 0, 9, 0, 9, 9}) : frame}, false, interlaced));
    EXPECT_EQ(image.bounds.Width(), 2);
    EXPECT_EQ(image.bounds.Height(), 2);
    EXPECT_EQ(pixelBytes(image), (Bytes{1, 2, 3, 4})) << interlaced;
  }
  // Split over three fdAT chunks, the middle one empty.
  EXPECT_EQ(
      errorOf(apngWithFrame(
          {Bytes(frame.begin(), frame.begin() + 3), {}, Bytes(frame.begin() + 3, frame.end())})),
      "");

  Bytes badAdler = frame;
  badAdler.back() ^= 1;
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {apngWithFrame({frame}, true), "apng: invalid format: invalid checksum"},
      {apngWithFrame({Zlib({0, 9})}), "apng: invalid format: not enough pixel data"},
      {apngWithFrame({Zlib({0, 9, 9, 0})}), "apng: invalid format: too much pixel data"},
      {apngWithFrame({Zlib({5, 9, 9})}), "apng: invalid format: bad filter type"},
      {apngWithFrame({Bytes(frame.begin() + 1, frame.end())}), "zlib: invalid header"},
      {apngWithFrame({badAdler}), "apng: invalid format: zlib: invalid checksum"},
      {apngWithFrame({}), "apng: invalid format: expected fdAT, found IEND"},
      // An interlaced frame one byte short in its last pass.
      {apngWithFrame({Zlib({0, 9, 0, 9, 0, 9})}, false, true),
       "apng: invalid format: not enough pixel data"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(errorOf(bytes), error);
}

TEST(PngDecoder, ChunkOrder) {
  const Bytes idat = Zlib({0, 0});
  const Bytes ihdr = Ihdr(1, 1, 8, 0), ihdrRgb = Ihdr(1, 1, 8, 2), ihdrIndexed = Ihdr(1, 1, 8, 3);
  auto build = [](std::initializer_list<std::pair<std::string, Bytes>> chunks) {
    Png png;
    for (const auto& [type, data] : chunks) png.Chunk(type, data);
    return png.Stream();
  };
  const Bytes rgbIdat = Zlib({0, 0, 0, 0});
  const std::string outOfOrder = "apng: invalid format: chunk out of order";
  const std::vector<std::pair<const char*, Bytes>> refused = {
      {"IDAT first", build({{"IDAT", idat}, {"IEND", {}}})},
      {"PLTE before IHDR",
       build({{"PLTE", {1, 2, 3}}, {"IHDR", ihdrRgb}, {"IDAT", rgbIdat}, {"IEND", {}}})},
      {"two IHDR", build({{"IHDR", ihdr}, {"IHDR", ihdr}, {"IDAT", idat}, {"IEND", {}}})},
      {"two PLTE", build({{"IHDR", ihdrIndexed},
                          {"PLTE", {1, 2, 3}},
                          {"PLTE", {1, 2, 3}},
                          {"IDAT", idat},
                          {"IEND", {}}})},
      {"PLTE after IDAT",
       build({{"IHDR", ihdrRgb}, {"IDAT", rgbIdat}, {"PLTE", {1, 2, 3}}, {"IEND", {}}})},
      {"tRNS after IDAT", build({{"IHDR", ihdr}, {"IDAT", idat}, {"tRNS", {0, 0}}, {"IEND", {}}})},
      {"two tRNS",
       build({{"IHDR", ihdr}, {"tRNS", {0, 0}}, {"tRNS", {0, 0}}, {"IDAT", idat}, {"IEND", {}}})},
      {"indexed tRNS before PLTE", build({{"IHDR", ihdrIndexed},
                                          {"tRNS", {1}},
                                          {"PLTE", {1, 2, 3}},
                                          {"IDAT", idat},
                                          {"IEND", {}}})},
      {"RGB PLTE then tRNS", build({{"IHDR", ihdrRgb},
                                    {"PLTE", {1, 2, 3}},
                                    {"tRNS", Bytes(6)},
                                    {"IDAT", rgbIdat},
                                    {"IEND", {}}})},
      {"RGB tRNS then PLTE", build({{"IHDR", ihdrRgb},
                                    {"tRNS", Bytes(6)},
                                    {"PLTE", {1, 2, 3}},
                                    {"IDAT", rgbIdat},
                                    {"IEND", {}}})},
      {"acTL after IDAT", build({{"IHDR", ihdr}, {"IDAT", idat}, {"acTL", Actl(1)}, {"IEND", {}}})},
      {"IEND without IDAT", build({{"IHDR", ihdr}, {"IEND", {}}})},
      {"fdAT before IDAT", build({{"IHDR", ihdr},
                                  {"fcTL", Fctl(0, 1, 1)},
                                  {"fdAT", Concat({Be32(1), idat})},
                                  {"IDAT", idat},
                                  {"IEND", {}}})},
      {"IDAT after fdAT", build({{"IHDR", ihdr},
                                 {"IDAT", idat},
                                 {"fcTL", Fctl(1, 1, 1)},
                                 {"fdAT", Concat({Be32(2), idat})},
                                 {"IDAT", idat},
                                 {"IEND", {}}})},
  };
  for (const auto& [name, bytes] : refused) EXPECT_EQ(errorOf(bytes), outOfOrder) << name;

  const std::vector<std::pair<const char*, Bytes>> accepted = {
      {"acTL, fcTL and unknown chunks before IHDR", build({{"acTL", Actl(1)},
                                                           {"fcTL", Fctl(0, 1, 1)},
                                                           {"teXt", {1}},
                                                           {"IHDR", ihdr},
                                                           {"IDAT", idat},
                                                           {"IEND", {}}})},
      {"surplus IDAT skipped",
       build({{"IHDR", ihdr}, {"IDAT", idat}, {"IDAT", {1, 2, 3}}, {"IEND", {}}})},
      {"PLTE in RGB",
       build({{"IHDR", ihdrRgb}, {"PLTE", {1, 2, 3}}, {"IDAT", rgbIdat}, {"IEND", {}}})},
      {"fdAT without fcTL skipped",
       build({{"IHDR", ihdr}, {"IDAT", idat}, {"fdAT", {0, 0, 0, 1, 9}}, {"IEND", {}}})},
  };
  for (const auto& [name, bytes] : accepted) EXPECT_EQ(errorOf(bytes), "") << name;
}

// A chunk both out of place and damaged reports one of the two, by the kind of
// chunk: data chunks are placed before their CRC is read, the others checked
// before they are placed, and a frame awaiting its data refuses every other
// known chunk before anything else.
TEST(PngDecoder, WhichFaultAChunkReportsFirst) {
  const Bytes ihdr = Ihdr(1, 1, 8, 0), idat = Zlib({0, 0});
  const bool badCrc = true;
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Png().Chunk("IHDR", ihdr).Chunk("IHDR", ihdr, badCrc).Stream(),
       "apng: invalid format: invalid checksum"},
      {Png().Chunk("IHDR", ihdr).ChunkWithLength("IHDR", 13, {1, 2}).Stream(), "unexpected EOF"},
      {Png().Chunk("IHDR", ihdr).Chunk("IDAT", idat).Chunk("acTL", Actl(1), badCrc).Stream(),
       "apng: invalid format: invalid checksum"},
      {Png().Chunk("IDAT", idat, badCrc).Stream(), "apng: invalid format: chunk out of order"},
      {Png().Chunk("IHDR", ihdr).Chunk("fdAT", Concat({Be32(1), idat}), badCrc).Stream(),
       "apng: invalid format: chunk out of order"},
      {Png()
           .Chunk("IHDR", ihdr)
           .Chunk("IDAT", idat)
           .Chunk("fcTL", Fctl(1, 1, 1))
           .Chunk("acTL", Actl(1), badCrc)
           .Stream(),
       "apng: invalid format: expected fdAT, found acTL"},
      {Png()
           .Chunk("IHDR", ihdr)
           .Chunk("IDAT", idat)
           .Chunk("fcTL", Fctl(1, 1, 1))
           .Chunk("fcTL", Fctl(2, 1, 1))
           .Stream(),
       "apng: invalid format: expected fdAT, found fcTL"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(errorOf(bytes), error);
}

// Faults in several chunks of one run of data chunks: each chunk's fault is
// met when the rows reach its data, after the rows and the stream before it;
// the chunks after the stream's end are passed over in turn before the chunk
// after the run. Both ways of inflating agree.
TEST(PngDecoder, WhichFaultARunOfDataChunksReportsFirst) {
  // An 8x4 grey picture in a stored deflate block: row r's filter byte is at
  // stream offset 7 + 9r, so that each cut below lies where it says.
  const Bytes raw = Unfiltered(Bytes(32, 7), 4);
  const Bytes stream = Zlib(raw, 0, Z_DEFAULT_STRATEGY, 15);
  const Bytes badRow =
      Zlib(Concat({Bytes(raw.begin(), raw.begin() + 9), {5}, Bytes(raw.begin() + 10, raw.end())}),
           0, Z_DEFAULT_STRATEGY, 15);
  Bytes badLength = stream;
  badLength[5] ^= 1;  // the stored block's complemented length
  const auto part = [](const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<ptrdiff_t>(from),
                 bytes.begin() + static_cast<ptrdiff_t>(std::min(to, bytes.size())));
  };
  constexpr size_t afterRow1 = 25, insideRow1 = 20, all = SIZE_MAX;
  const bool badCrc = true;
  const auto picture = [] {
    Png png;
    png.Chunk("IHDR", Ihdr(8, 4, 8, 0));
    return png;
  };
  const auto frame = [&] {
    Png png = picture();
    png.Chunk("acTL", Actl(2)).Chunk("IDAT", stream).Chunk("fcTL", Fctl(1, 8, 4));
    return png;
  };
  const std::string checksum = "apng: invalid format: invalid checksum";
  const std::string badFilter = "apng: invalid format: bad filter type";

  const struct {
    const char* name;
    Bytes png;
    std::string error;
  } cases[] = {
      {"a bad row the first chunk holds whole, a bad CRC on the next",
       picture()
           .Chunk("IDAT", part(badRow, 0, afterRow1))
           .Chunk("IDAT", part(badRow, afterRow1, all), badCrc)
           .End()
           .Stream(),
       badFilter},
      {"a bad row that the chunk with a bad CRC completes",
       picture()
           .Chunk("IDAT", part(badRow, 0, insideRow1))
           .Chunk("IDAT", part(badRow, insideRow1, all), badCrc)
           .End()
           .Stream(),
       checksum},
      {"corrupt deflate data in the first chunk, a bad CRC on the next",
       picture()
           .Chunk("IDAT", part(badLength, 0, afterRow1))
           .Chunk("IDAT", part(badLength, afterRow1, all), badCrc)
           .End()
           .Stream(),
       "flate: corrupt input before offset 6"},
      {"a bad CRC on an empty chunk inside the stream",
       picture()
           .Chunk("IDAT", part(stream, 0, insideRow1))
           .Chunk("IDAT", {}, badCrc)
           .Chunk("IDAT", part(stream, insideRow1, all))
           .End()
           .Stream(),
       checksum},
      {"the run broken before a chunk with a bad CRC",
       picture()
           .Chunk("IDAT", part(stream, 0, insideRow1))
           .Chunk("tEXt", {'a', 0, 'b'})
           .Chunk("IDAT", part(stream, insideRow1, all), badCrc)
           .End()
           .Stream(),
       "apng: invalid format: expected IDAT, found tEXt"},
      {"a bad CRC before the run is broken",
       picture()
           .Chunk("IDAT", part(stream, 0, insideRow1))
           .Chunk("IDAT", part(stream, insideRow1, afterRow1), badCrc)
           .Chunk("tEXt", {'a', 0, 'b'})
           .Chunk("IDAT", part(stream, afterRow1, all))
           .End()
           .Stream(),
       checksum},
      {"after the stream's end, a bad CRC and then a chunk out of order",
       picture().Chunk("IDAT", stream).Chunk("IDAT", {1}, badCrc).Chunk("IHDR", {}).Stream(),
       checksum},
      {"after the stream's end, a good chunk and then one cut short with a length beyond 31 bits",
       picture()
           .Chunk("IDAT", stream)
           .Chunk("IDAT", {1})
           .ChunkWithLength("IDAT", 0x80000000u, {1, 2})
           .Stream(),
       "apng: invalid format: Bad chunk length: 2147483648"},
      {"after the stream's end, a chunk cut short",
       picture().Chunk("IDAT", stream).ChunkWithLength("IDAT", 100, {1, 2}).Stream(),
       "unexpected EOF"},
      {"the file ends after the last row, before the checksum",
       [&] {
         Bytes png = picture().Chunk("IDAT", part(stream, 0, stream.size() - 4)).Stream();
         png.insert(png.end(), {0, 0, 0, 4, 'I', 'D'});
         return png;
       }(),
       "apng: invalid format: unexpected EOF"},
      {"a frame's bad row in its first chunk, a bad CRC on the next",
       frame()
           .Chunk("fdAT", Concat({Be32(2), part(badRow, 0, afterRow1)}))
           .Chunk("fdAT", Concat({Be32(3), part(badRow, afterRow1, all)}), badCrc)
           .End()
           .Stream(),
       badFilter},
      {"a frame whose stream ends in its first chunk, a bad CRC on the next",
       frame()
           .Chunk("fdAT", Concat({Be32(2), stream}))
           .Chunk("fdAT", Be32(3), badCrc)
           .Chunk("IHDR", {})
           .Stream(),
       checksum},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.png), c.error) << c.name;
    EXPECT_EQ(
        std::string(image::png::Decode(c.png, image::png::Inflation::StreamingOnly).err.Text()),
        c.error)
        << c.name;
  }
}

// One row a message of the decoder: a stream that has only that fault, named
// for the fault (the name is the test's).
struct MessageCase {
  std::string name;
  Bytes stream;
  std::string error;
};

std::vector<MessageCase> messageCases() {
  const Bytes grey = Ihdr(1, 1, 8, 0);
  const Bytes oneRow = {0, 0};
  const Bytes stream = Zlib(oneRow);
  Bytes badAdler = stream;
  badAdler.back() ^= 1;
  // A zlib header and then a deflate block of the reserved type 3.
  const Bytes reservedBlock = {0x78, 0x9c, 0x07, 0x00, 0x00};
  // A valid zlib header asking for a preset dictionary.
  const Bytes presetDictionary = {0x78, 0x20, 0, 0, 0, 1, 0x03, 0x00};
  const Bytes onlyHeader(stream.begin(), stream.end() - 4);  // rows complete, no Adler-32
  auto withIdats = [&](std::initializer_list<Bytes> idats, const std::string& next = "IEND") {
    Png png;
    png.Chunk("IHDR", grey);
    for (const Bytes& data : idats) png.Chunk("IDAT", data);
    png.Chunk(next, {});
    if (next != "IEND") png.End();
    return png.Stream();
  };
  const Bytes cutAfterIhdr = Png().Chunk("IHDR", grey).Stream();
  Bytes huge = Png().Chunk("IHDR", grey).Stream();
  for (uint8_t b : Bytes{0x80, 0x00, 0x00, 0x00, 'z', 'z', 'z', 'z'}) huge.push_back(b);

  return {
      {"IhdrLength", Png().Chunk("IHDR", Bytes(12)).Stream(),
       "apng: invalid format: bad IHDR length"},
      {"CompressionMethod", simplePng(Ihdr(1, 1, 8, 0, 0, 1), oneRow),
       "apng: unsupported feature: compression method"},
      {"FilterMethod", simplePng(Ihdr(1, 1, 8, 0, 0, 0, 1), oneRow),
       "apng: unsupported feature: filter method"},
      {"InterlaceMethod", simplePng(Ihdr(1, 1, 8, 0, 2), oneRow),
       "apng: invalid format: invalid interlace method"},
      {"ZeroWidth", simplePng(Ihdr(0, 1, 8, 0), oneRow),
       "apng: invalid format: non-positive dimension"},
      {"HeightPast31Bits", simplePng(Ihdr(1, 0x80000000u, 8, 0), oneRow),
       "apng: invalid format: non-positive dimension"},
      {"DimensionOverflow", simplePng(Ihdr(0x7fffffff, 0x7fffffff, 8, 0), oneRow),
       "apng: unsupported feature: dimension overflow"},
      {"Depth16Paletted", simplePng(Ihdr(1, 1, 16, 3), oneRow),
       "apng: unsupported feature: bit depth 16, color type 3"},
      {"Depth4Rgb", simplePng(Ihdr(1, 1, 4, 2), oneRow),
       "apng: unsupported feature: bit depth 4, color type 2"},
      {"PlteInGrey", simplePng(grey, oneRow, {{"PLTE", {1, 2, 3}}}),
       "apng: invalid format: PLTE, color type mismatch"},
      {"PlteNotThreeBytesAColour", simplePng(Ihdr(1, 1, 8, 2), oneRow, {{"PLTE", {1, 2, 3, 4}}}),
       "apng: invalid format: bad PLTE length"},
      {"PlteEmpty", simplePng(Ihdr(1, 1, 8, 2), oneRow, {{"PLTE", {}}}),
       "apng: invalid format: bad PLTE length"},
      {"PlteTooLongForTheDepth", simplePng(Ihdr(1, 1, 1, 3), oneRow, {{"PLTE", Bytes(9)}}),
       "apng: invalid format: bad PLTE length"},
      {"Plte257Colours", simplePng(Ihdr(1, 1, 8, 2), oneRow, {{"PLTE", Bytes(size_t{3} * 257)}}),
       "apng: invalid format: bad PLTE length"},
      {"TrnsLengthInGrey", simplePng(grey, oneRow, {{"tRNS", {0}}}),
       "apng: invalid format: bad tRNS length"},
      {"TrnsLengthInRgb", simplePng(Ihdr(1, 1, 8, 2), oneRow, {{"tRNS", {0, 0}}}),
       "apng: invalid format: bad tRNS length"},
      {"Trns257Entries",
       simplePng(Ihdr(1, 1, 8, 3), oneRow, {{"PLTE", {1, 2, 3}}, {"tRNS", Bytes(257)}}),
       "apng: invalid format: bad tRNS length"},
      {"TrnsWithAlpha", simplePng(Ihdr(1, 1, 8, 6), oneRow, {{"tRNS", Bytes(6)}}),
       "apng: invalid format: tRNS, color type mismatch"},
      {"ActlLength", simplePng(grey, oneRow, {{"acTL", Bytes(7)}}),
       "apng: invalid format: bad acTL length"},
      {"FctlLength", simplePng(grey, oneRow, {{"fcTL", Bytes(25)}}),
       "apng: invalid format: bad fcTL length"},
      {"FctlZeroWidth", simplePng(grey, oneRow, {{"fcTL", Fctl(0, 0, 1)}}),
       "apng: invalid format: non-positive dimension"},
      {"IendLength", Png().Chunk("IHDR", grey).Chunk("IDAT", stream).Chunk("IEND", {1}).Stream(),
       "apng: invalid format: bad IEND length"},
      {"ChecksumOfAnAncillaryChunk", Png().Chunk("IHDR", grey).Chunk("teXt", {1}, true).Stream(),
       "apng: invalid format: invalid checksum"},
      {"ChecksumOfIhdr", Png().Chunk("IHDR", grey, true).Stream(),
       "apng: invalid format: invalid checksum"},
      {"ChunkLengthPast31Bits", huge, "apng: invalid format: Bad chunk length: 2147483648"},
      {"UnknownFilterType", simplePng(grey, {5, 0}), "apng: invalid format: bad filter type"},
      {"NotEnoughPixelData", simplePng(Ihdr(1, 2, 8, 0), oneRow),
       "apng: invalid format: not enough pixel data"},
      {"TooMuchPixelData", simplePng(grey, {0, 0, 0}), "apng: invalid format: too much pixel data"},
      {"ZlibCutShortBeforeIend", withIdats({Bytes(stream.begin(), stream.begin() + 2)}),
       "apng: invalid format: expected IDAT, found IEND"},
      {"ZlibCutShortBeforeAnotherChunk",
       withIdats({Bytes(stream.begin(), stream.begin() + 2)}, "teXt"),
       "apng: invalid format: expected IDAT, found teXt"},
      {"EmptyIdat", withIdats({{}}), "apng: invalid format: expected IDAT, found IEND"},
      {"AdlerMissing", withIdats({onlyHeader}),
       "apng: invalid format: apng: invalid format: expected IDAT, found IEND"},
      {"BadZlibHeader", withIdats({Bytes{0x78, 0x00, 0x01}}), "zlib: invalid header"},
      {"PresetDictionary", withIdats({presetDictionary}), "zlib: invalid dictionary"},
      {"WrongAdler32", withIdats({badAdler}), "apng: invalid format: zlib: invalid checksum"},
      {"ReservedBlockType", withIdats({reservedBlock}), "flate: corrupt input before offset 2"},
      {"EndAfterIhdr", cutAfterIhdr, "unexpected EOF"},
      {"SignatureCutShort", Bytes(pngSignature.begin(), pngSignature.end() - 1),
       "apng: invalid format: not a PNG file"},
  };
}

class PngMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(PngMessages, AtItsCause) { EXPECT_EQ(errorOf(GetParam().stream), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(PngDecoder, PngMessages, testing::ValuesIn(messageCases()),
                         [](const testing::TestParamInfo<MessageCase>& caseInfo) {
                           return caseInfo.param.name;
                         });

// A stream that ends early fails with the shared value itself.
TEST(PngDecoder, EndOfFileIsTheSharedValue) {
  EXPECT_EQ(image::png::Decode(Png().Chunk("IHDR", Ihdr(1, 1, 8, 0)).Stream()).err,
            base::ErrUnexpectedEOF);
}

// A large declared size over a short stream fails without touching the picture.
TEST(PngDecoder, HugeDeclaredSizeOverATinyBody) {
  const std::string notEnough = "apng: invalid format: not enough pixel data";
  EXPECT_EQ(errorOf(simplePng(Ihdr(1000000, 1000000, 16, 6), {0, 0})), notEnough);
  const std::string tall = errorOf(simplePng(Ihdr(16, 1u << 27, 8, 0), Bytes(34, 0)));
  EXPECT_TRUE(tall == notEnough || tall == base::ErrOutOfMemory.Text()) << tall;
}

}  // namespace
