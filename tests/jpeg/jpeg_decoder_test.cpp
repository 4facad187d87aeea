// The JPEG decoder against libjpeg-turbo (raw planes from its accurate integer
// IDCT, CMYK output), the corpus's expected outcomes, every refusal at its
// cause in a hand-built stream, truncation at every offset, and the IDCT's
// IEEE 1180 accuracy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "image/jpeg/decoder.h"
#include "image/jpeg/idct.h"
#include "tests/jpeg/oracle.h"
#include "tests/support/assertions.h"
#include "tests/support/guard_page.h"
#include "tests/support/jpeg_fixtures.h"
#include "tests/support/names.h"
#include "tests/support/outline_check.h"
#include "tests/support/shared_data.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using Bytes = std::vector<uint8_t>;
using namespace test_support;  // segments, markers and frame headers
using image::ChromaSubsampling;
using image::PixelLayout;

// Tests the JPEG decoder from the whole picture down to the inverse DCT. Streams come from
// libjpeg-turbo's encoder, from the corpus or from segments joined by hand; each goes through this
// one function, and the result is held against a listed text, a layout or the oracle's samples.
// Sample differences collect in a histogram per picture, which is checked against fixed bounds and
// added to a total for the process that is printed at the end. The transform is also called
// directly, against a double-precision one and, for every version the processor can run, against
// the portable one.
base::Result<image::DecodedImage> decode(const Bytes& bytes) { return image::jpeg::Decode(bytes); }

// ---------------------------------------------------------------------------
// Differences against the oracle, counted over every compared sample.

struct DiffHistogram {
  uint64_t counts[4] = {};  // |difference| 0, 1, 2, more
  // Holds the full differences, also those the last bucket lumps together, so the mean shows how
  // far off the samples are.
  uint64_t sum = 0;
  // Both samples arrive as int, so the subtraction cannot wrap as it would in bytes. The pair 130
  // and 135 differs by 5: it counts in bucket 3 and adds 5 to the sum.
  void Add(int a, int b) {
    const int d = std::abs(a - b);
    ++counts[std::min(d, 3)];
    sum += static_cast<uint64_t>(d);
  }
  // Adds buckets and raw sums, so the mean of the merged histogram is exact and not an average of
  // averages.
  void Add(const DiffHistogram& o) {
    for (int i = 0; i < 4; ++i) counts[i] += o.counts[i];
    sum += o.sum;
  }
  uint64_t Total() const { return counts[0] + counts[1] + counts[2] + counts[3]; }
  // An empty histogram has mean 0, which avoids a division by zero.
  double Mean() const {
    return Total() ? static_cast<double>(sum) / static_cast<double>(Total()) : 0.0;
  }
  std::string Text() const {
    return "0:" + std::to_string(counts[0]) + " 1:" + std::to_string(counts[1]) +
           " 2:" + std::to_string(counts[2]) + " >2:" + std::to_string(counts[3]) + " mean " +
           std::to_string(Mean());
  }
};

// A local static is constructed at the first call, so the order in which the file's globals are
// set up does not matter. Every comparison in the process adds to this one object.
DiffHistogram& allDifferences() {
  static DiffHistogram histogram;
  return histogram;
}

// Prints the histogram over every differential test that ran in this process.
class HistogramReport : public ::testing::Environment {
 public:
  // GoogleTest calls this once after the last test. It prints nothing if a filter left out every
  // comparison.
  void TearDown() override {
    if (allDifferences().Total() > 0)
      std::printf("[ jpeg diff ] all samples: %s\n", allDifferences().Text().c_str());
  }
};
// The variable exists for the side effect of its initialiser, which registers the report before
// main starts the tests. GoogleTest owns the object from then on and deletes it, so nothing here
// may do so.
const auto* const histogramReport = ::testing::AddGlobalTestEnvironment(new HistogramReport);

// The bounds within which the decoder's rounding may differ from libjpeg-turbo's.
void expectClose(const DiffHistogram& h, const std::string& name) {
  // The total is added to first, so the final report also covers pictures that fail. No sample may
  // be off by more than 2. The quotient in the next bound is an integer: a 17x9 grey picture has
  // 153 samples, 153 / 10000 is 0, and so not even one difference of 2 is allowed there. The mean
  // must stay below 0.05, which lets that picture have 7 samples off by one (0.046) but not 8
  // (0.052).
  allDifferences().Add(h);
  EXPECT_EQ(h.counts[3], 0u) << name << ": " << h.Text();
  EXPECT_LE(h.counts[2], h.Total() / 10000) << name << ": " << h.Text();
  EXPECT_LT(h.Mean(), 0.05) << name << ": " << h.Text();
}

// Turns a sampling ratio into a right shift: 1 gives 0, 2 gives 1 and 4 gives 2. It holds for
// these three ratios only.
int ratioShift(int ratio) { return ratio == 4 ? 2 : ratio - 1; }

// Compares `image` with the oracle's decoding of the same stream, sample by sample.
void compareWithOracle(const image::DecodedImage& image, const jpeg_oracle::Decoded& oracle,
                       const std::string& name) {
  // Sizes are asserted before any sample is read, since the loops below index both pictures with
  // the oracle's width and height. A failed assertion leaves this function but not the calling
  // test.
  ASSERT_EQ(static_cast<size_t>(image.bounds.Width()), oracle.width) << name;
  ASSERT_EQ(static_cast<size_t>(image.bounds.Height()), oracle.height) << name;
  const size_t width = oracle.width, height = oracle.height;
  DiffHistogram h;
  switch (image.layout) {
    case PixelLayout::Gray8: {
      ASSERT_EQ(oracle.planes.size(), 1u) << name;
      // Rows may be padded, so the stride can exceed the width; only the first width bytes of a
      // row are compared.
      ASSERT_GE(image.pixels.stride, width);
      for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
          h.Add(image.pixels.Row(y)[x], oracle.planes[0].samples[y * oracle.planes[0].stride + x]);
        }
      }
      break;
    }
    case PixelLayout::YCbCr: {
      ASSERT_EQ(oracle.planes.size(), 3u) << name;
      // The luma plane has the size of the picture; the two chroma planes are divided by the
      // ratio. They are compared as stored, without upsampling, so that a difference comes from
      // the decoding alone.
      const image::ChromaRatio ratio = image::RatioOf(image.subsampling);
      const image::Plane* planes[] = {&image.y, &image.cb, &image.cr};
      for (int i = 0; i < 3; ++i) {
        const jpeg_oracle::RawPlane& want = oracle.planes[i];
        // Rounds up, because a partly covered chroma sample still exists: at 17 pixels and a ratio
        // of 2 the plane is (17 + 2 - 1) / 2 = 9 samples wide, not 8.
        const size_t w = i == 0 ? width : (width + ratio.horizontal - 1) / ratio.horizontal;
        const size_t ht = i == 0 ? height : (height + ratio.vertical - 1) / ratio.vertical;
        ASSERT_EQ(want.width, w) << name << " plane " << i;
        ASSERT_EQ(want.height, ht) << name << " plane " << i;
        ASSERT_GE(planes[i]->stride, w) << name;
        // The last row need not carry its padding, hence the stride times all rows but one, plus
        // the visible width. The subtraction needs at least one row, which holds because the
        // callers pass no empty picture.
        ASSERT_GE(planes[i]->bytes.size(), planes[i]->stride * (ht - 1) + w) << name;
        for (size_t y = 0; y < ht; ++y) {
          for (size_t x = 0; x < w; ++x)
            h.Add(planes[i]->Row(y)[x], want.samples[y * want.stride + x]);
        }
      }
      break;
    }
    case PixelLayout::Rgba8Premul: {
      ASSERT_EQ(oracle.planes.size(), 3u) << name;
      // The oracle gives each stored plane at its own resolution, while the picture holds
      // full-size interleaved pixels. With factors 2x2 against 1x1 both shifts are 1, so the pixel
      // at x = 5 is compared with sample 5 >> 1 = 2. This expects the decoder to repeat the
      // samples of a smaller plane, not to blend them.
      const int shiftX = ratioShift(oracle.planes[0].h / oracle.planes[1].h);
      const int shiftY = ratioShift(oracle.planes[0].v / oracle.planes[1].v);
      for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = image.pixels.Row(y);
        for (size_t x = 0; x < width; ++x) {
          for (int i = 0; i < 3; ++i) {
            const jpeg_oracle::RawPlane& p = oracle.planes[i];
            const size_t sx = i == 0 ? x : x >> shiftX, sy = i == 0 ? y : y >> shiftY;
            h.Add(row[4 * x + i], p.samples[sy * p.stride + sx]);
          }
          // JPEG carries no alpha, so every pixel has to be fully opaque.
          ASSERT_EQ(row[4 * x + 3], 255) << name;
        }
      }
      break;
    }
    case PixelLayout::Cmyk: {
      // libjpeg-turbo gives Adobe's inverted values; the picture holds true CMYK.
      ASSERT_EQ(oracle.cmyk.size(), width * height * 4) << name;
      for (size_t y = 0; y < height; ++y) {
        // Runs over bytes, not pixels: four inks for each pixel, each compared with 255 minus the
        // oracle's value.
        for (size_t x = 0; x < 4 * width; ++x)
          h.Add(image.pixels.Row(y)[x], 255 - oracle.cmyk[y * width * 4 + x]);
      }
      break;
    }
    default:
      // FAIL returns at once, so a layout the oracle cannot be compared with does not slip through
      // expectClose with an empty histogram.
      FAIL() << name << ": unexpected layout";
  }
  expectClose(h, name);
}

// ---------------------------------------------------------------------------
// Streams written by libjpeg-turbo with every layout and coding option.

using jpeg_oracle::EncodeOptions;
using jpeg_oracle::Stored;

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique. The subsampling is checked for YCbCr rows alone; the others leave it at its
// default.
struct GeneratedCase {
  const char* name;
  EncodeOptions options;
  PixelLayout layout;
  ChromaSubsampling subsampling;
};

// Copies all four pairs of factors, whatever the number of components. A shorter list is filled up
// with zero pairs by the array's initialisation, so a grey picture passes {1, 1} followed by three
// {0, 0}.
EncodeOptions opts(size_t w, size_t h, Stored stored, std::array<std::array<int, 2>, 4> factors,
                   int quality) {
  EncodeOptions o;
  o.width = w;
  o.height = h;
  o.stored = stored;
  for (int i = 0; i < 4; ++i) {
    o.factors[i][0] = factors[i][0];
    o.factors[i][1] = factors[i][1];
  }
  o.quality = quality;
  return o;
}
// These five take the options by value and return the changed copy, so they can be nested around
// opts in any combination: restarts(progressive(opts(...)), 2) sets both fields. The comma
// operator makes each one a single return statement.
EncodeOptions progressive(EncodeOptions o) { return o.progressive = true, o; }
EncodeOptions restarts(EncodeOptions o, unsigned mcus) { return o.restartInterval = mcus, o; }
EncodeOptions optimised(EncodeOptions o) { return o.optimize = true, o; }
EncodeOptions nonInterleaved(EncodeOptions o) { return o.nonInterleaved = true, o; }
// Without the baseline limit a quantiser may exceed 255 and needs a 16-bit table. By libjpeg's
// usual scaling quality 5 multiplies the base tables by 5000 / 5 = 1000 percent, so an entry of 99
// becomes 990.
EncodeOptions wideTables(EncodeOptions o) { return o.forceBaseline = false, o; }

// Each pair is a component's horizontal and vertical factor, and components not listed stay at
// zero. Chroma resolution follows from the ratio to the first pair: {4, 2} against {1, 1} is a
// quarter of the width and half of the height. In f2222 the fourth component, black, is sampled
// like the first.
constexpr std::array<std::array<int, 2>, 4> f444{{{1, 1}, {1, 1}, {1, 1}}},
    f422{{{2, 1}, {1, 1}, {1, 1}}}, f420{{{2, 2}, {1, 1}, {1, 1}}}, f440{{{1, 2}, {1, 1}, {1, 1}}},
    f411{{{4, 1}, {1, 1}, {1, 1}}}, f410{{{4, 2}, {1, 1}, {1, 1}}}, f1{{{1, 1}}},
    f2222{{{2, 2}, {1, 1}, {1, 1}, {2, 2}}}, f1111{{{1, 1}, {1, 1}, {1, 1}, {1, 1}}};

// Sizes such as 601x599 and 17x9 are no multiples of 8, so the last blocks of rows and columns are
// only partly visible and the cropping is tested too. A 1x1 picture with 4:1:0 sampling still
// codes a whole unit of 32x16 pixels for its single visible one.
const GeneratedCase generatedCases[] = {
    {"grey_1x1", opts(1, 1, Stored::Grey, f1, 90), PixelLayout::Gray8, {}},
    {"grey_17x9_q50", opts(17, 9, Stored::Grey, f1, 50), PixelLayout::Gray8, {}},
    {"grey_601x599_progressive",
     progressive(opts(601, 599, Stored::Grey, f1, 90)),
     PixelLayout::Gray8,
     {}},
    {"grey_sampled_2x2", opts(37, 21, Stored::Grey, {{{2, 2}}}, 80), PixelLayout::Gray8, {}},
    {"ycc444_601x599_q100", opts(601, 599, Stored::YCbCr, f444, 100), PixelLayout::YCbCr,
     ChromaSubsampling::k444},
    {"ycc422_601x599_q90", opts(601, 599, Stored::YCbCr, f422, 90), PixelLayout::YCbCr,
     ChromaSubsampling::k422},
    {"ycc420_601x599_q75", opts(601, 599, Stored::YCbCr, f420, 75), PixelLayout::YCbCr,
     ChromaSubsampling::k420},
    {"ycc440_601x599_q60", opts(601, 599, Stored::YCbCr, f440, 60), PixelLayout::YCbCr,
     ChromaSubsampling::k440},
    {"ycc411_601x599_q95", opts(601, 599, Stored::YCbCr, f411, 95), PixelLayout::YCbCr,
     ChromaSubsampling::k411},
    {"ycc410_601x599_q85", opts(601, 599, Stored::YCbCr, f410, 85), PixelLayout::YCbCr,
     ChromaSubsampling::k410},
    {"ycc444_17x9_q50", opts(17, 9, Stored::YCbCr, f444, 50), PixelLayout::YCbCr,
     ChromaSubsampling::k444},
    {"ycc422_17x9", opts(17, 9, Stored::YCbCr, f422, 70), PixelLayout::YCbCr,
     ChromaSubsampling::k422},
    {"ycc420_17x9", opts(17, 9, Stored::YCbCr, f420, 80), PixelLayout::YCbCr,
     ChromaSubsampling::k420},
    {"ycc440_17x9", opts(17, 9, Stored::YCbCr, f440, 90), PixelLayout::YCbCr,
     ChromaSubsampling::k440},
    {"ycc411_17x9", opts(17, 9, Stored::YCbCr, f411, 100), PixelLayout::YCbCr,
     ChromaSubsampling::k411},
    {"ycc410_17x9", opts(17, 9, Stored::YCbCr, f410, 55), PixelLayout::YCbCr,
     ChromaSubsampling::k410},
    {"ycc420_1x1", opts(1, 1, Stored::YCbCr, f420, 100), PixelLayout::YCbCr,
     ChromaSubsampling::k420},
    {"ycc410_1x1", opts(1, 1, Stored::YCbCr, f410, 50), PixelLayout::YCbCr,
     ChromaSubsampling::k410},
    {"ycc420_progressive", progressive(opts(601, 599, Stored::YCbCr, f420, 85)), PixelLayout::YCbCr,
     ChromaSubsampling::k420},
    {"ycc444_progressive_17x9", progressive(opts(17, 9, Stored::YCbCr, f444, 95)),
     PixelLayout::YCbCr, ChromaSubsampling::k444},
    {"ycc410_progressive_restarts",
     restarts(progressive(opts(203, 77, Stored::YCbCr, f410, 90)), 2), PixelLayout::YCbCr,
     ChromaSubsampling::k410},
    {"ycc422_restart_every_mcu", restarts(opts(99, 41, Stored::YCbCr, f422, 75), 1),
     PixelLayout::YCbCr, ChromaSubsampling::k422},
    {"ycc420_restarts_optimised", restarts(optimised(opts(601, 599, Stored::YCbCr, f420, 90)), 7),
     PixelLayout::YCbCr, ChromaSubsampling::k420},
    {"ycc440_optimised_progressive", optimised(progressive(opts(150, 97, Stored::YCbCr, f440, 65))),
     PixelLayout::YCbCr, ChromaSubsampling::k440},
    {"ycc420_non_interleaved", nonInterleaved(opts(67, 45, Stored::YCbCr, f420, 85)),
     PixelLayout::YCbCr, ChromaSubsampling::k420},
    {"ycc411_non_interleaved_restarts",
     restarts(nonInterleaved(opts(67, 45, Stored::YCbCr, f411, 85)), 3), PixelLayout::YCbCr,
     ChromaSubsampling::k411},
    {"ycc420_16bit_tables_q5", wideTables(opts(64, 48, Stored::YCbCr, f420, 5)), PixelLayout::YCbCr,
     ChromaSubsampling::k420},
    {"rgb_17x9", opts(17, 9, Stored::Rgb, f444, 90), PixelLayout::Rgba8Premul, {}},
    {"rgb_subsampled_progressive",
     progressive(opts(45, 31, Stored::Rgb, f420, 80)),
     PixelLayout::Rgba8Premul,
     {}},
    {"cmyk_33x17", opts(33, 17, Stored::Cmyk, f1111, 90), PixelLayout::Cmyk, {}},
    {"cmyk_progressive", progressive(opts(40, 24, Stored::Cmyk, f1111, 75)), PixelLayout::Cmyk, {}},
    {"ycck_41x23", opts(41, 23, Stored::Ycck, f1111, 85), PixelLayout::Cmyk, {}},
    {"ycck_doubled_luma_and_black", opts(41, 23, Stored::Ycck, f2222, 85), PixelLayout::Cmyk, {}},
    {"cmyk_doubled_restarts",
     restarts(opts(57, 35, Stored::Cmyk, f2222, 70), 2),
     PixelLayout::Cmyk,
     {}},
};

class GeneratedTest : public ::testing::TestWithParam<GeneratedCase> {};

// Encodes the row's options, decodes the stream with both decoders and compares the samples, so
// the reference is made afresh in each run. The layout is asserted first, because it selects the
// way the samples are compared.
TEST_P(GeneratedTest, MatchesLibjpegTurbo) {
  const GeneratedCase& c = GetParam();
  const Bytes jpeg = jpeg_oracle::Encode(c.options);
  // An empty stream means that the encoder failed, which is a fault of the setup and not of the
  // decoder under test.
  ASSERT_FALSE(jpeg.empty()) << "libjpeg-turbo could not write " << c.name;
  const jpeg_oracle::Decoded oracle = jpeg_oracle::Decode(jpeg);
  ASSERT_TRUE(oracle.ok) << oracle.message;
  const auto result = decode(jpeg);
  ASSERT_TRUE(test_support::Succeeded(result.err)) << c.name << ": " << result.err.Text();
  ASSERT_EQ(result.value.layout, c.layout);
  if (c.layout == PixelLayout::YCbCr) {
    EXPECT_EQ(result.value.subsampling, c.subsampling);
  }
  compareWithOracle(result.value, oracle, c.name);
  // The outline is read from the same bytes by a call of its own and has to agree with the full
  // decode; in this table every stream must have one.
  const std::optional<image::OpaqueOutline> outline = image::jpeg::ReadOpaqueOutline(jpeg);
  ASSERT_TRUE(outline.has_value());
  EXPECT_TRUE(test_support::OutlineAgrees(outline, result));
}

INSTANTIATE_TEST_SUITE_P(Streams, GeneratedTest, ::testing::ValuesIn(generatedCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---------------------------------------------------------------------------
// The corpus: expected outcomes, and libjpeg-turbo's samples where it decodes cleanly.

struct CorpusCase {
  const char* path;      // under jpeg/
  const char* expected;  // "<layout> [<ratio>] WxH" or "refused: <text>[|<text>...]"
};

// Each text is compared in full with what describe makes of the result, so a change in the wording
// of an error shows up here. A row whose file is missing or empty fails as well, by the check on
// the bytes read.
const CorpusCase corpusCases[] = {
    {"libjpeg-turbo/testorig.jpg", "YCbCr 4:2:0 227x149"},
    {"libjpeg-turbo/testimgint.jpg", "YCbCr 4:2:0 227x149"},
    {"libjpeg-turbo/testimgari.jpg", "refused: unsupported JPEG feature: unknown marker"},
    {"libjpeg-turbo/monkey12.jpg", "refused: unsupported JPEG feature: precision"},
    {"jpeg-decoder/reftest/16bit-qtables.jpg", "YCbCr 4:2:0 1x1"},
    {"jpeg-decoder/reftest/blank_800x280.jpg", "Gray8 800x280"},
    {"jpeg-decoder/reftest/extraneous-data.jpg", "YCbCr 4:2:0 16x16"},
    {"jpeg-decoder/reftest/grayscale_16x24_sampling2x2.jpg", "Gray8 16x24"},
    {"jpeg-decoder/reftest/grayscale_24x16_sampling2x2.jpg", "Gray8 24x16"},
    {"jpeg-decoder/reftest/grayscale_large.jpg", "Gray8 1000x1"},
    {"jpeg-decoder/reftest/grayscale_long.jpg", "Gray8 1x1000"},
    {"jpeg-decoder/reftest/grayscale_square.jpg", "Gray8 10x10"},
    {"jpeg-decoder/reftest/mjpeg.jpg", "refused: invalid JPEG format: uninitialized Huffman table"},
    {"jpeg-decoder/reftest/non-interleaved-mcu.jpg", "YCbCr 4:2:0 64x16"},
    // Listed as YCbCr 4:4:4 4x4 from its markers alone, but its Cb AC scan runs
    // into the next marker before the block's last coefficients.
    {"jpeg-decoder/reftest/partial_progressive.jpg",
     "refused: invalid JPEG format: missing 0xff00 sequence"},
    {"jpeg-decoder/reftest/progressive-missing-ac.jpg", "Gray8 8x8"},
    {"jpeg-decoder/reftest/progressive-missing-dc.jpg", "Gray8 8x8"},
    {"jpeg-decoder/reftest/progressive3.jpg", "YCbCr 4:4:4 650x470"},
    {"jpeg-decoder/reftest/restarts.jpg", "YCbCr 4:4:4 33x33"},
    {"jpeg-decoder/reftest/rgb.jpg", "Rgba8Premul 500x333"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-1x1.jpg", "YCbCr 4:2:0 1x1"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-2x2.jpg", "YCbCr 4:2:0 2x2"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-3x3.jpg", "YCbCr 4:2:0 3x3"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-4x4.jpg", "YCbCr 4:2:0 4x4"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-5x5.jpg", "YCbCr 4:2:0 5x5"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-7x7.jpg", "YCbCr 4:2:0 7x7"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-8x8.jpg", "YCbCr 4:2:0 8x8"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-9x9.jpg", "YCbCr 4:2:0 9x9"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-15x15.jpg", "YCbCr 4:2:0 15x15"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-16x16.jpg", "YCbCr 4:2:0 16x16"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-17x17.jpg", "YCbCr 4:2:0 17x17"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-31x31.jpg", "YCbCr 4:2:0 31x31"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-32x32.jpg", "YCbCr 4:2:0 32x32"},
    {"jpeg-decoder/reftest/mozilla/jpg-size-33x33.jpg", "YCbCr 4:2:0 33x33"},
    {"jpeg-decoder/reftest/mozilla/jpg-gray.jpg", "Gray8 32x32"},
    {"jpeg-decoder/reftest/mozilla/jpg-progressive.jpg", "YCbCr 4:2:0 32x32"},
    {"jpeg-decoder/reftest/mozilla/jpg-srgb-icc.jpg", "Gray8 1x1"},
    {"jpeg-decoder/reftest/mozilla/jpg-cmyk-1.jpg", "Cmyk 32x32"},
    {"jpeg-decoder/reftest/mozilla/jpg-cmyk-2.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/reftest/lossless/jpeg_lossless_sel1.jpg",
     "refused: unsupported JPEG feature: unknown marker"},
    {"jpeg-decoder/crashtest/missing-frame-image-1410.jpg",
     "refused: invalid JPEG format: missing SOS marker"},
    {"jpeg-decoder/crashtest/missing-sof.jpg", "refused: unexpected EOF"},
    {"jpeg-decoder/crashtest/missing-sos.jpg", "refused: invalid JPEG format: missing SOS marker"},
    {"jpeg-decoder/crashtest/invalid-prediction-shift.jpg",
     "refused: unsupported JPEG feature: unknown marker"},
    {"jpeg-decoder/crashtest/null_height.jpg", "Gray8 0x800"},
    {"jpeg-decoder/crashtest/multiple-0xff-before-eoi.jpg", "YCbCr 4:2:2 640x480"},
    {"jpeg-decoder/crashtest/imagetestsuite/138d3b9e0d9fbf641b8135981e597c3a.jpg",
     "refused: invalid JPEG format: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/2183d39878e734cf79b62428b02fafb5.jpg",
     "refused: invalid JPEG format: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/28968137f4fc75fbf56f16d7a7a8551a.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/39f43f280b31152f1d27df3f9d189317.jpg",
     "refused: invalid JPEG format: repeated component identifier|unsupported JPEG feature: "
     "luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/3ba6af611cc5467cfdbd5566561b8478.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/5482a54657765056f1a94116a8dbffe7.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/5633ed9d0eb700d0093bf85d86a95ebf.jpg",
     "refused: invalid JPEG format: missing SOF marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/5a43fa2cf9c1e47f0331ef71b928ee55.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/5dc71b1d868ef137394d3cc23abea65a.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/627c0779eb46b98f751187c5c9f43aa3.jpg",
     "refused: invalid JPEG format: missing SOF marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/6903d4538fd33c8fd0ded32cb30d618e.jpg",
     "refused: invalid JPEG format: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/6de166ee2a3a60df9017650e2a808408.jpg",
     "refused: unexpected EOF"},
    {"jpeg-decoder/crashtest/imagetestsuite/754664a12e36abff7950e796c906ae39.jpg",
     "refused: unsupported JPEG feature: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/7acc832f70b2ca62e58a953f3b90fd82.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/7e7cdf7f4ee50b308531313bbf43e0c3.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/8417a305e3b43d5b1bda4ff06a660c54.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/897b8b6d8feb466aa6cad5f512c3fce2.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/8e330afbd99ba01b66570ed62fcdc6ab.jpg",
     "refused: unexpected EOF"},
    {"jpeg-decoder/crashtest/imagetestsuite/90e46387f562ca8fa106b51dfcda1dc6.jpg",
     "refused: unsupported JPEG feature: precision"},
    {"jpeg-decoder/crashtest/imagetestsuite/a7326ba8f3f4559991126474dd30083d.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/acce3629083f0e348e94fb58f952d3de.jpg",
     "refused: unexpected EOF"},
    {"jpeg-decoder/crashtest/imagetestsuite/adcb34b94f4c839bdd29037419a0ee53.jpg",
     "refused: unsupported JPEG feature: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/b5369bcbddca7135a5708c5237ad64e4.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/bd8cf05698aee36b82b4caf58edea442.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/c1ca5583e4bfadc73e7fe9418b6e6bf4.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/c4ced510f44a9bfe85c696c05a7f791d.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/c8bc97335529d069a753c67475b8c82c.jpg",
     "refused: invalid JPEG format: SOF has wrong length|unsupported JPEG feature: "
     "precision|invalid JPEG format: bad Tq value|invalid JPEG format: luma/chroma subsampling "
     "ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/cc23dd79637b606cf5ba234a037e17ba.jpg",
     "refused: invalid JPEG format: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/cc4ee796d16c9fe68978166c7cd1ae1b.jpg",
     "refused: invalid JPEG format: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/ce380515a534e8226209daae00e7b4e8.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/d3b044a94486cae0224c002800ddd642.jpg",
     "refused: invalid JPEG format: short segment length"},
    {"jpeg-decoder/crashtest/imagetestsuite/de4ae285a275bcfe2ac87c0126742552.jpg",
     "refused: unsupported JPEG feature: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/e18bb52107598f65b81b02be2c6c5124.jpg",
     "refused: unexpected EOF"},
    {"jpeg-decoder/crashtest/imagetestsuite/e6d9eca2c7405e13cfb850b7d0ef7476.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/eddea4ef9629be031f750a8ff0b7497c.jpg",
     "refused: unsupported JPEG feature: number of components|invalid JPEG format: repeated "
     "component identifier|invalid JPEG format: bad Tq value|invalid JPEG format: luma/chroma "
     "subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/ef1f8a057bb6056674fad92f6b8c0acd.jpg",
     "refused: invalid JPEG format: unknown marker"},
    {"jpeg-decoder/crashtest/imagetestsuite/ef724193653930f52acffa90e6426fd2.jpg",
     "refused: invalid JPEG format: luma/chroma subsampling ratio"},
    {"jpeg-decoder/crashtest/imagetestsuite/fddcfc778ada60229380c2493fc4c243.jpg",
     "refused: invalid JPEG format: missing SOS marker"},
    {"pillow/hopper.jpg", "YCbCr 4:2:0 128x128"},
    {"pillow/hopper_gray.jpg", "Gray8 128x128"},
    {"pillow/hopper_16bit_qtables.jpg", "YCbCr 4:2:0 128x128"},
    {"pillow/pil_sample_cmyk.jpg", "Cmyk 100x100"},
    {"pillow/pil_sample_rgb.jpg", "YCbCr 4:4:4 100x100"},
    {"pillow/app13.jpg", "YCbCr 4:2:0 4x4"},
    {"pillow/photoshop-200dpi.jpg", "YCbCr 4:4:4 200x200"},
    {"pillow/photoshop-200dpi-broken.jpg", "YCbCr 4:4:4 200x200"},
    {"pillow/truncated_app14.jpg", "YCbCr 4:4:4 100x100"},
    {"pillow/jpeg_ff00_header.jpg", "YCbCr 4:4:4 300x225"},
    {"pillow/junk_jpeg_header.jpg", "YCbCr 4:2:0 1024x768"},
    {"pillow/truncated_jpeg.jpg", "refused: invalid JPEG format: short Huffman data"},
    {"pillow/iptc.jpg", "YCbCr 4:2:2 640x480"},
    {"pillow/icc-after-SOF.jpg", "Gray8 10x10"},
    {"pillow/orientation_rectangle.jpg", "YCbCr 4:2:0 2x1"},
    {"pillow/sugarshack_bad_mpo_header.jpg", "YCbCr 4:2:2 640x480"},
    {"zune-image/cymk.jpg", "Cmyk 600x397"},
    {"zune-image/down_sampled_grayscale_prog.jpg", "Gray8 900x675"},
    {"zune-image/fox410.jpg", "YCbCr 4:1:0 605x806"},
    {"zune-image/non_interleaved_420_64x64.jpg", "YCbCr 4:2:0 64x64"},
    {"zune-image/non_interleaved_422_64x64.jpg", "YCbCr 4:2:2 64x64"},
    {"zune-image/non_interleaved_440_64x64.jpg", "YCbCr 4:4:0 64x64"},
    {"zune-image/non_interleaved_444_64x64.jpg", "YCbCr 4:4:4 64x64"},
    {"zune-image/rebuilt_relax_fill_bytes_before_marker.jpg", "YCbCr 4:2:0 800x600"},
    {"zune-image/sampling_factors.jpg", "YCbCr 4:2:2 400x225"},
    {"zune-image/weid_sampling_factors.jpg", "YCbCr 4:4:4 600x320"},
    {"zune-image/weird_sampling_2.jpeg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"zune-image/fuzz-re.jpg", "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"zune-image/fuzz-small-img.jpg",
     "refused: unsupported JPEG feature: luma/chroma subsampling ratio"},
    {"zune-image/fuzz-issue389.jpg", "refused: invalid JPEG format: luma/chroma subsampling ratio"},
    {"generated/testorig-411.jpg", "YCbCr 4:1:1 227x149"},
    {"generated/testorig-440.jpg", "YCbCr 4:4:0 227x149"},
    {"generated/testorig-422-restart.jpg", "YCbCr 4:2:2 227x149"},
    {"generated/testorig-gray-progressive-restart.jpg", "Gray8 227x149"},
    {"generated/testorig-arithmetic-progressive.jpg",
     "refused: unsupported JPEG feature: unknown marker"},
    {"generated/testorig-rgb.jpg", "Rgba8Premul 227x149"},
    {"generated/testorig-rgb-noadobe.jpg", "Rgba8Premul 227x149"},
    {"generated/testorig-rgb-jfif.jpg", "YCbCr 4:4:4 227x149"},
    {"generated/testorig-nojfif.jpg", "YCbCr 4:2:0 227x149"},
    {"generated/testorig-jfif-adobe0.jpg", "YCbCr 4:2:0 227x149"},
    {"generated/testorig-adobe0-nojfif.jpg", "Rgba8Premul 227x149"},
    {"generated/testorig-jfif-jfxx-adobe0.jpg", "Rgba8Premul 227x149"},
    {"generated/testorig-adobe0-adobe1-nojfif.jpg", "YCbCr 4:2:0 227x149"},
    {"generated/jpg-cmyk-1-progressive.jpg", "Cmyk 32x32"},
    {"generated/jpg-cmyk-1-noadobe.jpg",
     "refused: unsupported JPEG feature: unknown color model: 4-component JPEG doesn't have Adobe "
     "APP14 metadata"},
    {"generated/pil_sample_cmyk-progressive.jpg", "Cmyk 100x100"},
};

// Gives a result the notation of the corpus table. A picture becomes, for example, "YCbCr 4:2:0
// 227x149" or "Gray8 10x10", with a ratio for YCbCr only. The error is looked at first, as the
// picture's fields count only when there is none.
std::string describe(const base::Result<image::DecodedImage>& r) {
  if (r.err) return "refused: " + std::string(r.err.Text());
  std::string text(test_support::NameOf(r.value.layout));
  if (r.value.layout == PixelLayout::YCbCr)
    text.append(" ").append(test_support::NameOf(r.value.subsampling));
  return text + " " + std::to_string(r.value.bounds.Width()) + "x" +
         std::to_string(r.value.bounds.Height());
}

// Without the "refused: " prefix the texts must be equal. With it, the rest is a list of
// alternatives split at the bars, and one match is enough: "refused: a|b" accepts "refused: a" and
// "refused: b". A decoded picture cannot match such a row, because its description lacks the
// prefix.
bool matchesExpectation(const std::string& got, const std::string& expected) {
  const std::string refused = "refused: ";
  if (expected.rfind(refused, 0) != 0) return got == expected;
  size_t start = refused.size();
  for (;;) {
    const size_t bar = expected.find('|', start);
    // For the last alternative bar is npos, and npos minus start is still far larger than the
    // text, so substr simply runs to the end. This comparison has to come before the test for
    // npos, or the last alternative would not be tried.
    if (got == refused + expected.substr(start, bar - start)) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

TEST(Corpus, OutcomesAsListed) {
  ZIP2APNG_REQUIRE_CORPUS(corpus);
  for (const CorpusCase& c : corpusCases) {
    const Bytes bytes = test_support::ReadWholeFile(corpus / "jpeg" / c.path);
    ASSERT_FALSE(bytes.empty()) << c.path;
    EXPECT_PRED2(matchesExpectation, describe(decode(bytes)), c.expected) << c.path;
  }
}

// Walks the whole folder instead of the table, so a file added to the corpus is compared without
// being listed. Refusals do not fail here; OutcomesAsListed judges those that have a row.
TEST(Corpus, SamplesMatchLibjpegTurbo) {
  ZIP2APNG_REQUIRE_CORPUS(corpus);
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / "jpeg")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
    const Bytes bytes = test_support::ReadWholeFile(entry.path());
    // FF D8 is the start-of-image marker. A file with a JPEG extension but another beginning is
    // left out.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) continue;
    const auto ours = decode(bytes);
    // An empty picture has no samples, and compareWithOracle needs at least one row for its size
    // check.
    if (ours.err || ours.value.bounds.Empty()) continue;
    const jpeg_oracle::Decoded oracle = jpeg_oracle::Decode(bytes);
    // Damaged files that libjpeg-turbo patches up are no reference.
    if (!oracle.ok || oracle.warnings > 0) continue;
    compareWithOracle(ours.value, oracle, entry.path().filename().string());
    ++compared;
  }
  RecordProperty("compared", compared);
  // Every skip above makes the test weaker without failing it. This floor of 61 compared files
  // catches a corpus, or a decoder, that lets too few through.
  EXPECT_GT(compared, 60);
}

// Every corpus file, damaged ones included, decodes or is refused with one of the decoder's texts.
TEST(Corpus, EveryFileEndsInPictureOrMessage) {
  ZIP2APNG_REQUIRE_CORPUS(corpus);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / "jpeg")) {
    // No look at the extension here: any regular file that starts with FF D8 counts.
    if (!entry.is_regular_file()) continue;
    const Bytes bytes = test_support::ReadWholeFile(entry.path());
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) continue;
    const auto r = decode(bytes);
    const std::optional<image::OpaqueOutline> outline = image::jpeg::ReadOpaqueOutline(bytes);
    // Checked for refused files too, so an outline must also agree with a result that holds an
    // error.
    EXPECT_TRUE(test_support::OutlineAgrees(outline, r)) << entry.path();
    // Every picture decoded has its outline: a JPEG picture is always opaque.
    EXPECT_TRUE(r.err || outline) << entry.path();
    // A refusal must be one of two kinds of message or one of two shared error values. Any other
    // text reaching this point is reported with the file that caused it.
    if (r.err) {
      const std::string_view text = r.err.Text();
      EXPECT_TRUE(text.starts_with("invalid JPEG format: ") ||
                  text.starts_with("unsupported JPEG feature: ") ||
                  r.err == base::ErrUnexpectedEOF || r.err == base::ErrOutOfMemory)
          << entry.path() << ": " << text;
    }
  }
}

// ---------------------------------------------------------------------------
// Hand-built streams: the smallest input that shows each rule.

Bytes dqt(uint8_t pqtq = 0x00) {
  // The high four bits choose the entry size: 0 gives 1 + 64 = 65 bytes, anything else 1 + 128 =
  // 129. All bytes are first set to 1 and the head byte is then overwritten. With the default
  // argument every quantiser is 1, so coefficients reach the transform unscaled.
  Bytes body((pqtq >> 4) == 0 ? 65 : 129, 1);
  body[0] = pqtq;
  return Segment(0xDB, body);
}

// Each entry is an identifier, the sampling factors (horizontal in the high four bits, vertical in
// the low four) and the quantisation table's number. 0x11 means no subsampling.
const std::vector<FrameComponent> grey{{1, 0x11, 0}};
const std::vector<FrameComponent> colour{{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}};
// Identical to the colour set but for the identifiers, so a different layout in the tests below
// can only come from these letters.
const std::vector<FrameComponent> rgbIds{{'R', 0x11, 0}, {'G', 0x11, 0}, {'B', 0x11, 0}};
const std::vector<FrameComponent> fourComponents{
    {1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}};

// A table of one 1-bit code, "0", for `symbol`.
Bytes oneCodeTable(uint8_t tcth, uint8_t symbol) {
  // The body is one byte of class and number, 16 counts for the code lengths 1 to 16, and the
  // symbols: 1 + 16 + 1 = 18 bytes. The count at index 1 says there is one code of length 1, and
  // canonical numbering makes it the bit 0. A 1 bit in the data therefore matches no code, which
  // the code_not_in_table row relies on.
  Bytes body(18, 0);
  body[0] = tcth;
  body[1] = 1;
  body[17] = symbol;
  return Segment(0xC4, body);
}
// DC difference category 0 and end-of-block: every block is the 2 bits "00".
const Bytes tables = oneCodeTable(0x00, 0x00) + oneCodeTable(0x10, 0x00);

struct ScanSelector {
  uint8_t selector, tables;
};
// Writes the number of components, a selector and table pair for each, and then the three bytes
// for the spectral range and the approximation bits. The defaults 0, 63, 0 are those of a
// sequential scan: sos({{1, 0x00}}) has the body 01 01 00 00 3F 00. The progressive cases pass
// other values.
Bytes sos(const std::vector<ScanSelector>& components, uint8_t ss = 0, uint8_t se = 63,
          uint8_t ahal = 0) {
  Bytes body{static_cast<uint8_t>(components.size())};
  for (const ScanSelector& c : components) body = body + Bytes{c.selector, c.tables};
  return Segment(0xDA, body + Bytes{ss, se, ahal});
}
const Bytes greyScan = sos({{1, 0x00}});
const Bytes colourScan = sos({{1, 0x00}, {2, 0x00}, {3, 0x00}});
const Bytes fourScan = sos({{1, 0x00}, {2, 0x00}, {3, 0x00}, {4, 0x00}});

// An 8x8 grey picture of flat 128, and its colour and four-component kin.
const Bytes greyHeader = soi + dqt() + Sof(0xC0, 8, 8, grey) + tables;
// Extra markers go between the start of the image and the tables, so a case can add APP segments
// alone. The scan takes its selectors from the given components, since a selector missing from the
// frame is refused. Three blocks of two 0 bits make six bits; two 1 bits pad the byte, which gives
// 0x03.
Bytes colourPicture(const Bytes& markers, const std::vector<FrameComponent>& components = colour) {
  const Bytes scan =
      sos({{components[0].id, 0x00}, {components[1].id, 0x00}, {components[2].id, 0x00}});
  return soi + markers + dqt() + Sof(0xC0, 8, 8, components) + tables + scan + Bytes{0x03} + eoi;
}
// Four blocks of two 0 bits fill exactly one byte, so the data is 0x00 without padding. The
// caller's markers decide between CMYK, YCCK and a refusal.
Bytes fourComponentPicture(const Bytes& markers) {
  return soi + markers + dqt() + Sof(0xC0, 8, 8, fourComponents) + tables + fourScan + Bytes{0x00} +
         eoi;
}

Bytes app0(const std::string& text) { return Segment(0xE0, Bytes(text.begin(), text.end())); }
// The length is given explicitly because the literal contains zero bytes; without it the string
// would end after "JFIF". It counts 4 letters and 10 further bytes.
const Bytes jfif = app0(std::string("JFIF\0\1\2\0\0\1\0\1\0\0", 14));
// The body has 12 bytes, the last of which is the colour transform: 0 for none, 1 for YCbCr and 2
// for YCCK.
Bytes adobe(uint8_t transform) {
  return Segment(0xEE, Bytes{'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
}

struct MessageCase {
  const char* name;
  Bytes stream;
  const char* text;
};

// Each row breaks one rule after a prefix that is valid up to there, and many streams stop right
// at the fault, as nothing later should be read. Some counts: 257_codes declares 2 codes of 15
// bits and 255 of 16 bits, one more than 256. sof_length_vs_count has 10 bytes where one component
// needs 6 + 3 = 9. sampling_sum_above_10 adds up 4*2 + 2*2 + 2*2 = 16 blocks in a unit.
std::vector<MessageCase> messageCases() {
  // The progressive twins of the headers: frame type 0xC2 instead of 0xC0. The rules on spectral
  // range and approximation bits are tested with them, in scans that a sequential frame would not
  // use.
  const Bytes progressiveHeader = soi + dqt() + Sof(0xC2, 8, 8, grey) + tables;
  const Bytes progressiveColour = soi + dqt() + Sof(0xC2, 8, 8, colour) + tables;
  // A width of 16 gives two blocks, and the interval {0, 1} asks for a restart marker after each
  // one. The data must then have FF D0 between the blocks; wrong_restart_marker supplies FF D1
  // there, and data_ends_before_restart stops short of it.
  const Bytes twoBlocksWithRestarts =
      soi + dqt() + Sof(0xC0, 16, 8, grey) + tables + Segment(0xDD, {0, 1}) + greyScan;
  // In the data bytes, 0x3F is one block (two 0 bits) and padding. run_past_block_end codes the
  // symbol 0xF1 again and again, a run of 15 zeros and a value: the values land at positions 16,
  // 32 and 48, and the fourth would be at 64, past the last index 63. refinement_size_2 first
  // sends a valid DC scan, then a refinement scan whose only symbol has size 2, where only 0 and 1
  // are allowed.
  return {
      {"ends_after_soi", soi, "unexpected EOF"},
      {"ends_inside_marker", soi + Bytes{0xFF}, "unexpected EOF"},
      {"ends_inside_length", soi + Bytes{0xFF, 0xFE, 0x00}, "unexpected EOF"},
      {"ends_inside_segment", soi + Bytes{0xFF, 0xFE, 0x00, 0x10, 'a'}, "unexpected EOF"},
      {"ends_after_header_segment", greyHeader, "unexpected EOF"},
      {"eoi_before_scan", soi + dqt() + Sof(0xC0, 8, 8, grey) + eoi,
       "invalid JPEG format: missing SOS marker"},
      {"scan_before_frame", soi + tables + greyScan + Bytes{0x3F} + eoi,
       "invalid JPEG format: missing SOF marker"},
      {"two_frames", soi + Sof(0xC0, 8, 8, grey) + Sof(0xC0, 8, 8, grey),
       "invalid JPEG format: multiple SOF markers"},
      // A marker's length is checked before its place, its place before its segment.
      {"second_frame_length_below_2", soi + Sof(0xC0, 8, 8, grey) + Bytes{0xFF, 0xC1, 0x00, 0x01},
       "invalid JPEG format: short segment length"},
      {"second_frame_too_short", soi + Sof(0xC0, 8, 8, grey) + Segment(0xC2, {8}),
       "invalid JPEG format: multiple SOF markers"},
      {"eoi_before_frame", soi + eoi, "invalid JPEG format: missing SOS marker"},
      {"length_below_2", soi + Bytes{0xFF, 0xFE, 0x00, 0x01},
       "invalid JPEG format: short segment length"},
      {"marker_below_c0", soi + Segment(0x50, {}), "invalid JPEG format: unknown marker"},
      {"lossless_frame", soi + Sof(0xC3, 8, 8, grey), "unsupported JPEG feature: unknown marker"},
      {"arithmetic_frame", soi + Sof(0xC9, 8, 8, grey), "unsupported JPEG feature: unknown marker"},
      {"arithmetic_table", soi + Segment(0xCC, {0x00, 0x10}),
       "unsupported JPEG feature: unknown marker"},
      {"hierarchical_dhp", soi + Segment(0xDE, {0, 0}), "unsupported JPEG feature: unknown marker"},
      {"jpg13", soi + Segment(0xFD, {}), "unsupported JPEG feature: unknown marker"},
      {"second_soi", soi + Bytes{0xFF, 0xD8, 0x00, 0x02},
       "unsupported JPEG feature: unknown marker"},
      {"precision_12", soi + Sof(0xC1, 8, 8, grey, 12), "unsupported JPEG feature: precision"},
      {"two_components", soi + Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}),
       "unsupported JPEG feature: number of components"},
      {"sof_below_fixed_part", soi + Segment(0xC0, {8, 0, 8, 0, 8}),
       "invalid JPEG format: SOF has wrong length"},
      {"sof_length_vs_count", soi + Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0}),
       "invalid JPEG format: SOF has wrong length"},
      {"repeated_identifier", soi + Sof(0xC0, 8, 8, {{1, 0x11, 0}, {1, 0x11, 0}, {3, 0x11, 0}}),
       "invalid JPEG format: repeated component identifier"},
      {"sof_tq_4", soi + Sof(0xC0, 8, 8, {{1, 0x11, 4}}), "invalid JPEG format: bad Tq value"},
      {"factor_0", soi + Sof(0xC0, 8, 8, {{1, 0x10, 0}}),
       "invalid JPEG format: luma/chroma subsampling ratio"},
      {"factor_5", soi + Sof(0xC0, 8, 8, {{1, 0x51, 0}}),
       "invalid JPEG format: luma/chroma subsampling ratio"},
      {"factor_3", soi + Sof(0xC0, 8, 8, {{1, 0x31, 0}}),
       "unsupported JPEG feature: luma/chroma subsampling ratio"},
      {"chroma_not_dividing_luma",
       soi + Sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x21, 0}, {3, 0x21, 0}}),
       "unsupported JPEG feature: luma/chroma subsampling ratio"},
      {"cr_unlike_cb", soi + Sof(0xC0, 8, 8, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x21, 0}}),
       "unsupported JPEG feature: luma/chroma subsampling ratio"},
      {"luma_vertical_4", soi + Sof(0xC0, 8, 8, {{1, 0x14, 0}, {2, 0x11, 0}, {3, 0x11, 0}}),
       "unsupported JPEG feature: luma/chroma subsampling ratio"},
      {"black_unlike_first",
       soi + Sof(0xC0, 8, 8, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}}),
       "unsupported JPEG feature: luma/chroma subsampling ratio"},
      {"dht_below_header", soi + Segment(0xC4, {0x00, 1, 0, 0}),
       "invalid JPEG format: DHT has wrong length"},
      {"dht_symbols_missing", soi + Segment(0xC4, Bytes{0x00, 2} + Bytes(15, 0) + Bytes{7}),
       "invalid JPEG format: DHT has wrong length"},
      {"tc_2", soi + oneCodeTable(0x20, 0), "invalid JPEG format: bad Tc value"},
      {"th_4", soi + oneCodeTable(0x04, 0), "invalid JPEG format: bad Th value"},
      {"baseline_th_2", soi + Sof(0xC0, 8, 8, grey) + oneCodeTable(0x02, 0),
       "invalid JPEG format: bad Th value"},
      {"no_codes", soi + Segment(0xC4, Bytes(17, 0)),
       "invalid JPEG format: Huffman table has zero length"},
      {"257_codes", soi + Segment(0xC4, Bytes{0x10} + Bytes(14, 0) + Bytes{2, 255}),
       "invalid JPEG format: Huffman table has excessive length"},
      {"dqt_below_table", soi + Segment(0xDB, {0x00, 1, 2, 3}),
       "invalid JPEG format: DQT has wrong length"},
      {"pq_2", soi + Segment(0xDB, Bytes{0x20} + Bytes(64, 1)),
       "invalid JPEG format: bad Pq value"},
      {"dqt_tq_4", soi + Segment(0xDB, Bytes{0x04} + Bytes(64, 1)),
       "invalid JPEG format: bad Tq value"},
      {"dri_3_bytes", soi + Segment(0xDD, {0, 1, 0}), "invalid JPEG format: DRI has wrong length"},
      {"sos_5_bytes", greyHeader + Segment(0xDA, {1, 1, 0, 0, 63}),
       "invalid JPEG format: SOS has wrong length"},
      {"sos_beyond_frame", greyHeader + sos({{1, 0}, {2, 0}}),
       "invalid JPEG format: SOS has wrong length"},
      {"sos_count_vs_length",
       soi + Sof(0xC0, 8, 8, colour) + Segment(0xDA, {2, 1, 0, 2, 0, 3, 0, 0, 63, 0}),
       "invalid JPEG format: SOS length inconsistent with number of components"},
      {"unknown_selector", greyHeader + sos({{9, 0x00}}),
       "invalid JPEG format: unknown component selector"},
      {"repeated_selector", soi + Sof(0xC0, 8, 8, colour) + sos({{1, 0}, {1, 0}, {2, 0}}),
       "invalid JPEG format: repeated component selector"},
      {"td_4", soi + Sof(0xC1, 8, 8, grey) + sos({{1, 0x40}}), "invalid JPEG format: bad Td value"},
      {"baseline_ta_2", greyHeader + sos({{1, 0x02}}), "invalid JPEG format: bad Ta value"},
      {"sampling_sum_above_10",
       soi + Sof(0xC0, 8, 8, {{1, 0x42, 0}, {2, 0x22, 0}, {3, 0x22, 0}}) + colourScan,
       "invalid JPEG format: total sampling factors too large"},
      {"dc_scan_with_ac", progressiveHeader + sos({{1, 0}}, 0, 5),
       "invalid JPEG format: bad spectral selection bounds"},
      {"se_64", progressiveHeader + sos({{1, 0}}, 1, 64),
       "invalid JPEG format: bad spectral selection bounds"},
      {"ss_above_se", progressiveHeader + sos({{1, 0}}, 9, 5),
       "invalid JPEG format: bad spectral selection bounds"},
      {"ac_scan_of_three", progressiveColour + sos({{1, 0}, {2, 0}, {3, 0}}, 1, 5),
       "invalid JPEG format: progressive AC coefficients for more than one component"},
      {"ah_not_al_plus_1", progressiveHeader + sos({{1, 0}}, 0, 0, 0x20),
       "invalid JPEG format: bad successive approximation values"},
      {"al_14", progressiveHeader + sos({{1, 0}}, 0, 0, 0x0E),
       "invalid JPEG format: bad successive approximation values"},
      {"four_components_without_adobe", fourComponentPicture({}),
       "unsupported JPEG feature: unknown color model: 4-component JPEG doesn't have Adobe APP14 "
       "metadata"},
      {"data_ends_in_scan", greyHeader + greyScan, "invalid JPEG format: short Huffman data"},
      {"data_ends_after_last_block", greyHeader + greyScan + Bytes{0x3F},
       "invalid JPEG format: short Huffman data"},
      {"data_ends_before_restart", twoBlocksWithRestarts + Bytes{0x3F},
       "invalid JPEG format: short Huffman data"},
      {"marker_inside_data", greyHeader + greyScan + eoi,
       "invalid JPEG format: missing 0xff00 sequence"},
      {"code_not_in_table", greyHeader + greyScan + Bytes{0x80, 0x00, 0x00} + eoi,
       "invalid JPEG format: bad Huffman code"},
      {"dc_category_17",
       soi + dqt() + Sof(0xC0, 8, 8, grey) + oneCodeTable(0x00, 17) + oneCodeTable(0x10, 0) +
           greyScan + Bytes{0x00, 0x00, 0x00, 0x00} + eoi,
       "unsupported JPEG feature: excessive DC component"},
      {"run_past_block_end",
       soi + dqt() + Sof(0xC0, 8, 8, grey) + oneCodeTable(0x00, 0) + oneCodeTable(0x10, 0xF1) +
           greyScan + Bytes{0x00, 0x00, 0x00, 0x00} + eoi,
       "invalid JPEG format: too many coefficients"},
      {"refinement_size_2",
       soi + dqt() + Sof(0xC2, 8, 8, grey) + oneCodeTable(0x00, 0) + oneCodeTable(0x10, 0x02) +
           sos({{1, 0}}, 0, 0, 0x01) + Bytes{0x7F} + sos({{1, 0}}, 1, 63, 0x10) +
           Bytes{0x00, 0x00, 0x00} + eoi,
       "invalid JPEG format: unexpected Huffman code"},
      {"wrong_restart_marker", twoBlocksWithRestarts + Bytes{0x3F, 0xFF, 0xD1, 0x3F} + eoi,
       "invalid JPEG format: bad RST marker"},
      {"table_never_defined",
       soi + dqt() + Sof(0xC0, 8, 8, grey) + oneCodeTable(0x00, 0) + greyScan + Bytes{0x3F} + eoi,
       "invalid JPEG format: uninitialized Huffman table"},
  };
}

// The text must match in full and not merely contain the message, so a stream that is refused for
// some other reason, earlier or later, does not pass.
TEST(Messages, EachAtItsCause) {
  for (const MessageCase& c : messageCases())
    EXPECT_EQ(decode(c.stream).err.Text(), c.text) << c.name;
}

// Compares the error values and not their texts: code that tests for base::ErrUnexpectedEOF has to
// recognise a JPEG that ends too soon.
TEST(Messages, DataEndsAreTheSharedUnexpectedEof) {
  EXPECT_EQ(decode(soi).err, base::ErrUnexpectedEOF);
  EXPECT_EQ(decode(soi + Bytes{0xFF, 0xFE, 0x00}).err, base::ErrUnexpectedEOF);
}

// ---------------------------------------------------------------------------
// Accepted streams: skipping rules, layouts and their samples.

void expectFlat(const image::Plane& plane, size_t width, size_t height, size_t bytesPerPixel,
                uint8_t value) {
  // Looks at the visible bytes only and not at row padding. The width counts pixels, hence the
  // factor bytesPerPixel: 8 CMYK pixels are 32 bytes a row.
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width * bytesPerPixel; ++x)
      ASSERT_EQ(plane.Row(y)[x], value) << x << "," << y;
  }
}

TEST(Accepted, StrayBytesFillBytesRestartsAndSkippedSegments) {
  // In stream order: two stray bytes and an FF 00 pair before a marker, surplus FF fill bytes in
  // front of a comment, a restart marker outside a scan, an APP5 segment to skip, then the real
  // picture. After its one data byte come a stray 0x55 and more fill before the end marker, and
  // two bytes behind the end that must not matter.
  const Bytes stream = soi + Bytes{0x12, 0x34, 0xFF, 0x00} + dqt() + Bytes{0xFF, 0xFF, 0xFF} +
                       Segment(0xFE, {'h', 'i'}) + Bytes{0xFF, 0xD3} + Segment(0xE5, {1, 2, 3}) +
                       Sof(0xC0, 8, 8, grey) + tables + greyScan + Bytes{0x3F, 0x55, 0xFF, 0xFF} +
                       eoi + Bytes{0xDE, 0xAD};
  const auto r = decode(stream);
  ASSERT_TRUE(test_support::Succeeded(r.err)) << r.err.Text();
  EXPECT_EQ(r.value.layout, PixelLayout::Gray8);
  EXPECT_EQ(r.value.bounds.Width(), 8);
  // The block's coefficients are all zero, and JPEG's level shift turns a zero sample into 128.
  expectFlat(r.value.pixels, 8, 8, 1, 128);
}

TEST(Accepted, RestartMarkersInsideTheScan) {
  // 24 pixels are three blocks, and the interval of 1 asks for a marker between each two of them:
  // FF D0, then FF D1, and none after the last. Every block starts on a new byte, so each is a
  // 0x3F of its own: two 0 bits and six bits of padding.
  const Bytes stream = soi + dqt() + Sof(0xC0, 24, 8, grey) + tables + Segment(0xDD, {0, 1}) +
                       greyScan + Bytes{0x3F, 0xFF, 0xD0, 0x3F, 0xFF, 0xD1, 0x3F} + eoi;
  const auto r = decode(stream);
  ASSERT_TRUE(test_support::Succeeded(r.err)) << r.err.Text();
  expectFlat(r.value.pixels, 24, 8, 1, 128);
}

TEST(Accepted, ZeroWidthOrHeightGivesEmptyBounds) {
  for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{0, 8}, {8, 0}}) {
    // The stream has neither Huffman tables nor coded data, so it can pass only if no block is
    // decoded. The other dimension must survive: 0x8 stays 0 wide and 8 high.
    const auto r = decode(soi + dqt() + Sof(0xC0, w, h, grey) + greyScan + eoi);
    ASSERT_TRUE(test_support::Succeeded(r.err)) << r.err.Text();
    EXPECT_TRUE(r.value.bounds.Empty());
    EXPECT_EQ(r.value.bounds.Width(), w);
    EXPECT_EQ(r.value.bounds.Height(), h);
  }
}

struct LayoutCase {
  const char* name;
  Bytes stream;
  PixelLayout layout;
};

// The rows pin down an order of precedence. A JFIF mark means YCbCr whatever else is present;
// failing that, an Adobe transform of 0 means RGB; failing that, the identifiers R, G, B mean RGB
// even with transform 1; everything else is YCbCr. The last two rows put the Adobe segment after
// the frame and after the scan, so the choice cannot be made before the end of the stream.
TEST(Accepted, LayoutFollowsJfifAdobeAndIdentifiers) {
  // One byte shorter than a full Adobe segment. Its last byte is 1, so if it were read as a
  // transform the row would turn to YCbCr; the earlier transform 0 must stay in force.
  const Bytes shortAdobe = Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 1});
  // Long enough for an Adobe segment and also ending in 1, but with another signature, so the
  // length alone must not be enough.
  const Bytes notAdobe = Segment(0xEE, {'P', 'i', 'c', 't', 'u', 'r', 'e', 0, 0, 0, 0, 1});
  const LayoutCase cases[] = {
      {"ids_123", colourPicture({}), PixelLayout::YCbCr},
      {"ids_rgb", colourPicture({}, rgbIds), PixelLayout::Rgba8Premul},
      {"adobe_0", colourPicture(adobe(0)), PixelLayout::Rgba8Premul},
      {"adobe_1_ids_rgb", colourPicture(adobe(1), rgbIds), PixelLayout::Rgba8Premul},
      {"adobe_1", colourPicture(adobe(1)), PixelLayout::YCbCr},
      {"jfif_wins_over_adobe_0", colourPicture(jfif + adobe(0)), PixelLayout::YCbCr},
      {"jfif_wins_over_rgb_ids", colourPicture(jfif, rgbIds), PixelLayout::YCbCr},
      {"short_app0_keeps_mark", colourPicture(jfif + app0("JFIF"), rgbIds), PixelLayout::YCbCr},
      {"later_app0_clears_mark", colourPicture(jfif + app0(std::string("JFXX\0\x10", 6)), rgbIds),
       PixelLayout::Rgba8Premul},
      {"last_adobe_counts", colourPicture(adobe(0) + adobe(1)), PixelLayout::YCbCr},
      {"short_adobe_ignored", colourPicture(adobe(0) + shortAdobe), PixelLayout::Rgba8Premul},
      {"other_app14_ignored", colourPicture(adobe(0) + notAdobe), PixelLayout::Rgba8Premul},
      {"adobe_after_frame_counts",
       soi + dqt() + Sof(0xC0, 8, 8, colour) + adobe(0) + tables + colourScan + Bytes{0x03} + eoi,
       PixelLayout::Rgba8Premul},
      {"adobe_after_scan_counts",
       soi + dqt() + Sof(0xC0, 8, 8, colour) + tables + colourScan + Bytes{0x03} + adobe(0) + eoi,
       PixelLayout::Rgba8Premul},
  };
  // The outline has to come to the same layout as the full decode in every row, also where the
  // deciding segment stands after the scan.
  for (const LayoutCase& c : cases) {
    const auto r = decode(c.stream);
    ASSERT_TRUE(test_support::Succeeded(r.err)) << c.name << ": " << r.err.Text();
    EXPECT_EQ(r.value.layout, c.layout) << c.name;
    const std::optional<image::OpaqueOutline> outline = image::jpeg::ReadOpaqueOutline(c.stream);
    ASSERT_TRUE(outline.has_value()) << c.name;
    EXPECT_TRUE(test_support::OutlineAgrees(outline, r)) << c.name;
  }
}

TEST(Accepted, CmykIsInvertedAndYcckConverted) {
  // Every stored sample is 128: Adobe CMYK gives 255 - 128; YCCK's grey Y gives
  // R = G = B = 128, so C = M = Y = 128, and K = 255 - 128.
  const auto cmyk = decode(fourComponentPicture(adobe(0)));
  ASSERT_TRUE(test_support::Succeeded(cmyk.err)) << cmyk.err.Text();
  ASSERT_EQ(cmyk.value.layout, PixelLayout::Cmyk);
  expectFlat(cmyk.value.pixels, 8, 8, 4, 127);
  const auto ycck = decode(fourComponentPicture(adobe(2)));
  ASSERT_TRUE(test_support::Succeeded(ycck.err)) << ycck.err.Text();
  ASSERT_EQ(ycck.value.layout, PixelLayout::Cmyk);
  // Checked pixel by pixel, since black differs from the other three inks and expectFlat takes one
  // value for all bytes.
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      const uint8_t* px = ycck.value.pixels.Row(y) + 4 * x;
      ASSERT_EQ((std::array<uint8_t, 4>{px[0], px[1], px[2], px[3]}),
                (std::array<uint8_t, 4>{128, 128, 128, 127}));
    }
  }
}

// ---------------------------------------------------------------------------
// Robustness: a small progressive file cut at every byte offset.

TEST(Robustness, ProgressiveFileCutEverywhere) {
  // The 24x20 picture with 4:2:0 sampling has units of 16x16 pixels, so it is 2 by 2 units, and an
  // interval of 2 puts a restart marker inside an interleaved scan. Cuts thus fall into headers,
  // tables, several scans and restart markers.
  const Bytes whole =
      jpeg_oracle::Encode(restarts(progressive(opts(24, 20, Stored::YCbCr, f420, 80)), 2));
  ASSERT_GT(whole.size(), 300u);
  // The whole file must decode; otherwise every cut would be refused for a reason that has nothing
  // to do with the cut.
  ASSERT_TRUE(test_support::Succeeded(decode(whole).err));
  // Starts with no bytes at all and ends one byte short of the file, where only the second byte of
  // the end marker is missing. Even that is expected to be an error and not a picture.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_TRUE(decode(part).err) << "cut at " << cut;
  }
}

// ---------------------------------------------------------------------------
// IEEE 1180-1990 accuracy of the inverse DCT: random blocks in three ranges and
// both signs, against a double-precision transform.

double basis(int u, int x) {
  // The factors sqrt(1/8) for the constant term and 1/2 for the others make the basis orthonormal,
  // so the inverse is the transpose and one function serves both directions. They match JPEG's
  // scaling: a flat block of value v has a DC coefficient of 8v, for example 800 for 100.
  const double scale = u == 0 ? std::sqrt(0.125) : 0.5;
  return scale * std::cos((2 * x + 1) * u * M_PI / 16.0);
}

// Separable 8x8 transform in double precision: out = B^T in B (forward) or B in B^T (inverse).
void transform2d(const double* in, double* out, bool forward) {
  // The first pass transforms each row into tmp, the second each column of tmp into out. That
  // takes 2 * 64 * 8 = 1024 products, where the direct double sum would take 64 * 64 = 4096.
  double tmp[64];
  for (int r = 0; r < 8; ++r) {
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      // In the basis call the frequency comes first and the position second. Going forward, k is
      // the frequency and i the position summed over; going back they trade places.
      for (int i = 0; i < 8; ++i) s += (forward ? basis(k, i) : basis(i, k)) * in[r * 8 + i];
      tmp[r * 8 + k] = s;
    }
  }
  for (int c = 0; c < 8; ++c) {
    for (int k = 0; k < 8; ++k) {
      double s = 0;
      for (int i = 0; i < 8; ++i) s += (forward ? basis(k, i) : basis(i, k)) * tmp[i * 8 + c];
      out[k * 8 + c] = s;
    }
  }
}

TEST(InverseDct, MeetsIeee1180Accuracy) {
  // A fixed seed makes every run test the same blocks, so a failure can be repeated.
  std::mt19937 random(1180);
  // With all quantisers at 1 the transform under test gets the coefficients unchanged, just as the
  // reference does.
  uint16_t ones[64];
  std::fill(std::begin(ones), std::end(ones), uint16_t{1});
  constexpr int blocks = 10000;
  // The pairs give the intervals -256..255, -5..5 and -300..300; the low end is stored without its
  // sign. The second value of sign mirrors the interval, so -256..255 becomes -255..256.
  for (const auto& [low, high] : {std::pair{256, 255}, {5, 5}, {300, 300}}) {
    for (const int sign : {1, -1}) {
      std::uniform_int_distribution<int> pick(-low, high);
      double errorSum[64] = {}, squareSum[64] = {};
      int peak = 0;
      for (int b = 0; b < blocks; ++b) {
        double pixels[64], frequencies[64], coefficientValues[64], reference[64];
        for (double& p : pixels) p = sign * pick(random);
        transform2d(pixels, frequencies, true);
        int16_t coefficients[64];
        for (int i = 0; i < 64; ++i) {
          // Rounds and limits to the 12 bits of a coefficient. The limit can be reached: a flat
          // block of 256 has the DC value 8 * 256 = 2048, which becomes 2047.
          coefficients[i] =
              static_cast<int16_t>(std::clamp(std::lround(frequencies[i]), -2048L, 2047L));
          // The reference starts from the rounded and limited coefficients, not from the exact
          // frequencies. Both transforms thus see the same input, and the loss from rounding is
          // not charged to the one under test.
          coefficientValues[i] = coefficients[i];
        }
        transform2d(coefficientValues, reference, false);
        int32_t tested[64];
        image::jpeg::InverseDct(coefficients, ones, tested);
        for (int i = 0; i < 64; ++i) {
          // The reference is rounded to integers and both sides are limited to -256..255 before
          // they are compared, so overshoot beyond that range does not count as an error.
          const int want = static_cast<int>(std::clamp(std::lround(reference[i]), -256L, 255L));
          const int e = std::clamp(tested[i], -256, 255) - want;
          peak = std::max(peak, std::abs(e));
          // The signed sum shows a bias, as errors of +1 and -1 cancel in it; the sum of squares
          // shows the size of the errors whatever their sign.
          errorSum[i] += e;
          squareSum[i] += e * e;
        }
      }
      const std::string where = "range -" + std::to_string(low) + ".." + std::to_string(high) +
                                " sign " + std::to_string(sign);
      double totalError = 0, totalSquare = 0;
      for (int i = 0; i < 64; ++i) {
        // Limits for each of the 64 positions, so that one bad position cannot hide in the
        // average. Over 10000 blocks they allow a square sum of 600 and a signed sum of 150 either
        // way.
        EXPECT_LE(squareSum[i] / blocks, 0.06) << where << " position " << i;
        EXPECT_LE(std::abs(errorSum[i]) / blocks, 0.015) << where << " position " << i;
        totalError += errorSum[i];
        totalSquare += squareSum[i];
      }
      // No single sample may be off by more than 1. The two limits after it hold over all 640000
      // samples and are tighter than those for a position: a square sum of 12800 and a signed sum
      // of 960.
      EXPECT_LE(peak, 1) << where;
      EXPECT_LE(totalSquare / (64.0 * blocks), 0.02) << where;
      EXPECT_LE(std::abs(totalError) / (64.0 * blocks), 0.0015) << where;
    }
  }
  // An all-zero block must give exact zeros, without the tolerance allowed above.
  const int16_t zeros[64] = {};
  int32_t out[64];
  image::jpeg::InverseDct(zeros, ones, out);
  for (int32_t v : out) EXPECT_EQ(v, 0);
}

// The flat-block shortcut gives the bytes the full transform gives.
TEST(InverseDct, DcOnlyShortcutMatchesFullTransform) {
  // From a quantiser of 1 up to one beyond 8 bits. The largest product is 2047 * 1000 = 2047000,
  // far outside a byte's range, so both ways must also limit their results alike.
  for (const uint16_t q : {uint16_t{1}, uint16_t{3}, uint16_t{16}, uint16_t{255}, uint16_t{1000}}) {
    uint16_t quant[64];
    std::fill(std::begin(quant), std::end(quant), q);
    // The step of 7 shortens the run and still hits both ends: 2048 + 2047 = 4095 = 585 * 7.
    for (int dc = -2048; dc <= 2047; dc += 7) {
      // The initialiser sets the first coefficient and leaves the other 63 at zero, the condition
      // under which the shortcut may be used.
      int16_t block[64] = {static_cast<int16_t>(dc)};
      uint8_t full[64];
      // A stride of 8 puts the rows next to one another, so the 64 bytes fill the array exactly.
      image::jpeg::InverseDctToBytes(block, quant, full, 8);
      const uint8_t flat = image::jpeg::DcOnlySample(block[0], q);
      for (uint8_t v : full) ASSERT_EQ(v, flat) << "dc " << dc << " q " << q;
    }
  }
}

// Every version of both transforms the processor runs gives the portable
// one's samples and bytes: random blocks of typical coefficients, of the
// largest a 12-bit quantiser makes, and of any 16-bit values (which wrap),
// each mostly zeros or dense. The coefficients and the quantisers end at a
// guard page, so that reading past them faults; the bytes are written rows
// `stride` apart, and whatever lies outside the rows must stay as it was.
TEST(InverseDct, VersionsMatchThePortableOne) {
  const auto toSamples = base::RunnableKernels(image::jpeg::InverseDctVersions());
  const auto toBytes = base::RunnableKernels(image::jpeg::InverseDctToBytesVersions());
  // Both lists must hold a version, because front() is used right below and on an empty list would
  // be undefined.
  ASSERT_FALSE(toSamples.empty() || toBytes.empty());
  // The first entry serves as the reference, so it has to be the portable version.
  ASSERT_EQ(toSamples.front().needs, base::CpuFeature::Portable);
  ASSERT_EQ(toBytes.front().needs, base::CpuFeature::Portable);
  // A stride of 13 leaves a gap of 5 bytes after each row of 8. The output spans 7 * 13 + 8 = 99
  // bytes, since the last row has no gap, and with 32 guard bytes on either side the buffer has
  // 163.
  constexpr size_t stride = 13, guardBytes = 32, rowsBytes = 7 * stride + 8;
  constexpr uint8_t guard = 0x96;
  std::mt19937 random(64);
  struct Range {
    int coefficient, quant;
  };
  for (const Range range : {Range{64, 16}, Range{2047, 255}, Range{32767, 65535}}) {
    // The lower end reaches one further than the upper, as in two's complement: the last range
    // covers -32768..32767, all that 16 bits can hold.
    std::uniform_int_distribution<int> coefficient(-range.coefficient - 1, range.coefficient);
    // Starts at 1, so a quantiser of 0 does not occur.
    std::uniform_int_distribution<int> quantiser(1, range.quant);
    for (int block = 0; block < 2000; ++block) {
      int16_t coefficients[64];
      uint16_t quant[64];
      // Every second block is sparse: each coefficient is kept with a chance of 1 in 8, about 8 of
      // the 64, so versions that treat zero coefficients specially get such blocks too. The blocks
      // between are dense.
      const bool sparse = block % 2 == 0;
      for (int i = 0; i < 64; ++i) {
        coefficients[i] =
            static_cast<int16_t>(sparse && random() % 8 != 0 ? 0 : coefficient(random));
        quant[i] = static_cast<uint16_t>(quantiser(random));
      }
      const test_support::BytesBeforeGuardPage coefficientBytes(
          {reinterpret_cast<const uint8_t*>(coefficients), sizeof coefficients});
      const test_support::BytesBeforeGuardPage quantBytes(
          {reinterpret_cast<const uint8_t*>(quant), sizeof quant});
      // Checked before use, because the versions read through these pointers.
      ASSERT_TRUE(coefficientBytes.data() && quantBytes.data());
      const auto* in = reinterpret_cast<const int16_t*>(coefficientBytes.data());
      const auto* q = reinterpret_cast<const uint16_t*>(quantBytes.data());

      int32_t referenceSamples[64];
      toSamples.front().run(in, q, referenceSamples);
      // The list includes the portable version itself, which is thus run twice on the same input
      // and must repeat its result.
      for (const auto& version : toSamples) {
        int32_t samples[64];
        version.run(in, q, samples);
        ASSERT_TRUE(std::equal(std::begin(samples), std::end(samples), referenceSamples))
            << version.name << " block " << block << " range " << range.coefficient;
      }

      // The guard value fills the whole buffer, gaps included, so that a byte written outside the
      // rows can be seen, unless it happens to have the same value.
      std::vector<uint8_t> referenceBytes(rowsBytes + 2 * guardBytes, guard);
      toBytes.front().run(in, q, referenceBytes.data() + guardBytes, stride);
      for (size_t i = 0; i < referenceBytes.size(); ++i) {
        // Below the first guard's end this subtraction wraps to a huge number, which does no harm
        // because inRows tests i first. Beyond it, i = 39 gives 7, the last byte of row 0; i = 40
        // gives 8, in the gap; and i = 45 gives 13, whose remainder 0 is the start of row 1.
        const size_t at = i - guardBytes;
        const bool inRows = i >= guardBytes && at < rowsBytes && at % stride < 8;
        if (!inRows) {
          ASSERT_EQ(referenceBytes[i], guard) << "portable writes outside the rows";
        }
      }
      for (const auto& version : toBytes) {
        std::vector<uint8_t> bytes(rowsBytes + 2 * guardBytes, guard);
        version.run(in, q, bytes.data() + guardBytes, stride);
        // Compares the whole buffers, not just the rows. The portable output has been shown to
        // leave gaps and guards alone, so equality proves the same for this version.
        ASSERT_EQ(bytes, referenceBytes)
            << version.name << " block " << block << " range " << range.coefficient;
      }
    }
  }
}

}  // namespace
