// The row filters: every kernel version the processor runs against the
// portable reference, its inputs and output ending at guard pages; and whole
// filtered streams read back by decoders that share nothing with the writer
// (libpng, and zlib with the tests' own unfiltering), which must give the
// pixels of the unfiltered stream under every strategy, level and trial.
#include "apng_writer/row_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "apng_writer/apng_writer.h"
#include "tests/png/libpng_oracle.h"
#include "tests/support/apng_checker.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/guard_page.h"
#include "tests/support/test_pictures.h"

namespace zip2apng::apng_test {
namespace {

using apng_writer::FilterType;
using apng_writer::RowFilter;
using Bytes = std::vector<uint8_t>;
using test_support::BytesBeforeGuardPage;

const char* nameOf(FilterType type) {
  constexpr const char* names[] = {"None", "Sub", "Up", "Average", "Paeth"};
  return names[static_cast<size_t>(type)];
}

class FilterKernelTest : public testing::TestWithParam<FilterType> {};

// Rows of every distance a kind has, at every length up to past two vector
// steps beyond the first pixel, of random bytes and of the extremes (where
// Paeth's distances and Average's sums overflow a byte).
TEST_P(FilterKernelTest, EveryVersionGivesTheReferenceBytesAndCost) {
  const auto versions = base::RunnableKernels(apng_writer::FilterVersions(GetParam()));
  ASSERT_FALSE(versions.empty());
  ASSERT_STREQ(versions.front().name, "portable");
  for (const size_t distance : {1, 2, 3, 4, 6, 8}) {
    for (size_t bytes = 0; bytes <= 2 * 32 + 8 + 31; ++bytes) {
      for (const uint32_t seed : {1u, 2u}) {
        Bytes row = test_support::RandomBytes(bytes, seed * 1000 + bytes);
        Bytes above = test_support::RandomBytes(bytes, seed * 2000 + bytes);
        if (seed == 2) {
          for (size_t i = 0; i < bytes; ++i) {
            row[i] = (i / distance) % 2 == 0 ? 0 : 255;
            above[i] = (i / distance) % 3 == 0 ? 255 : 0;
          }
        }
        const BytesBeforeGuardPage rowBytes(row), aboveBytes(above);
        ASSERT_NE(rowBytes.data(), nullptr);
        ASSERT_NE(aboveBytes.data(), nullptr);
        Bytes reference(bytes);
        const uint64_t referenceCost =
            versions.front().run(row.data(), above.data(), bytes, distance, reference.data());
        for (const auto& version : versions) {
          BytesBeforeGuardPage out(Bytes(bytes, 0xA5));
          ASSERT_NE(out.data(), nullptr);
          const uint64_t cost =
              version.run(rowBytes.data(), aboveBytes.data(), bytes, distance, out.data());
          const Bytes got(out.span().begin(), out.span().end());
          EXPECT_EQ(got, reference) << version.name << " distance " << distance << ", " << bytes
                                    << " bytes, seed " << seed;
          EXPECT_EQ(cost, referenceCost) << version.name << " distance " << distance << ", "
                                         << bytes << " bytes, seed " << seed;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterKernelTest,
                         testing::Values(FilterType::None, FilterType::Sub, FilterType::Up,
                                         FilterType::Average, FilterType::Paeth),
                         [](const testing::TestParamInfo<FilterType>& param) {
                           return std::string(nameOf(param.param));
                         });

// A picture whose rows suit different filters: smooth gradients, flat runs,
// vertical stripes and noise, in bands.
image::DecodedImage bandedPicture(image::PixelLayout layout, int64_t width, int64_t height,
                                  std::vector<image::PaletteColour> palette = {}) {
  const size_t bytesPerPixel = image::BytesPerPixel(layout);
  const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
  Bytes bytes(rowBytes * static_cast<size_t>(height));
  std::mt19937 random(7);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    for (size_t x = 0; x < rowBytes; ++x) {
      uint8_t value = 0;
      switch (y / 4 % 4) {
        case 0:
          value = static_cast<uint8_t>(x + 3 * y);
          break;
        case 1:
          value = static_cast<uint8_t>(x / bytesPerPixel / 5 * 40);
          break;
        case 2:
          value = static_cast<uint8_t>(x % 7 * 30 + y);
          break;
        default:
          value = static_cast<uint8_t>(random());
      }
      bytes[y * rowBytes + x] = value;
    }
  }
  if (layout == image::PixelLayout::Paletted) {
    for (auto& index : bytes) index = static_cast<uint8_t>(index % palette.size());
  }
  return test_support::MakeImage(layout, width, height, bytes, std::move(palette));
}

std::vector<image::PaletteColour> greyRamp(size_t colours) {
  std::vector<image::PaletteColour> palette;
  for (size_t i = 0; i < colours; ++i) {
    const auto v = static_cast<uint8_t>(i * 255 / (colours - 1));
    palette.push_back({v, v, v, 255, false});
  }
  return palette;
}

struct PictureCase {
  std::string name;
  image::DecodedImage picture;
};

std::vector<PictureCase> pictureCases() {
  using image::PixelLayout;
  std::vector<PictureCase> cases;
  cases.push_back({"Grey8", bandedPicture(PixelLayout::Gray8, 67, 33)});
  cases.push_back({"Grey16", bandedPicture(PixelLayout::Gray16, 45, 20)});
  cases.push_back({"Rgba8", bandedPicture(PixelLayout::Rgba8Straight, 71, 24)});
  cases.push_back({"Rgba16", bandedPicture(PixelLayout::Rgba16Straight, 39, 17)});
  cases.push_back({"Indexed8", bandedPicture(PixelLayout::Paletted, 53, 18, greyRamp(200))});
  cases.push_back({"Indexed2", bandedPicture(PixelLayout::Paletted, 29, 18, greyRamp(4))});
  image::DecodedImage opaque = bandedPicture(PixelLayout::Rgba8Straight, 66, 19);
  for (size_t i = 3; i < opaque.pixels.bytes.size(); i += 4) opaque.pixels.bytes[i] = 255;
  cases.push_back({"Rgb8", std::move(opaque)});
  return cases;
}

// A picture that borrows `picture`'s pixels, which the writer only reads.
image::DecodedImage viewOf(image::DecodedImage& picture) {
  image::DecodedImage view;
  view.bounds = picture.bounds;
  view.layout = picture.layout;
  view.pixels.stride = picture.pixels.stride;
  view.pixels.bytes = base::ByteBuffer::Borrowed(picture.pixels.bytes.span());
  view.palette = picture.palette;
  return view;
}

Bytes encode(image::DecodedImage& picture, const apng_writer::Optimisation& optimisation) {
  apng_writer::Animation animation;
  animation.frames.push_back(test_support::Frame(viewOf(picture)));
  test_support::MemorySink sink;
  EXPECT_TRUE(test_support::Succeeded(
      apng_writer::EncodeAnimation(sink, animation, {.optimisation = optimisation})));
  return sink.Bytes();
}

// The filter types that lead the one frame's scanlines.
std::vector<int> filterTypesOf(const Bytes& stream, size_t rowBytes) {
  const auto chunks = test_support::ReadChunks(stream);
  if (!chunks) return {};
  const auto rows = test_support::Inflate(test_support::FrameStreams(*chunks).at(0));
  std::vector<int> types;
  if (!rows) return types;
  for (size_t i = 0; i < rows->size(); i += rowBytes) types.push_back((*rows)[i]);
  return types;
}

struct StrategyCase {
  RowFilter filter;
  int expectedType;  // every row's, or -1 for a choice per row
};

// Every strategy on every kind: libpng reads the pixels of the unfiltered
// stream, every row carries the strategy's type, and MinimumSum's rows, on
// pictures made to suit different filters, carry more than one.
TEST(FilteredStreams, LibpngReadsThePixelsOfTheUnfilteredStream) {
  const StrategyCase strategies[] = {
      {RowFilter::Sub, 1},   {RowFilter::Up, 2},          {RowFilter::Average, 3},
      {RowFilter::Paeth, 4}, {RowFilter::MinimumSum, -1},
  };
  for (PictureCase& c : pictureCases()) {
    const Bytes plain = encode(c.picture, {});
    const libpng_oracle::Image expected = libpng_oracle::Decode(plain);
    ASSERT_TRUE(expected.ok) << c.name << ": " << expected.error;
    const size_t rowBytes = 1 + (expected.width *
                                     [&] {
                                       const size_t channels = expected.colourType == 0   ? 1
                                                               : expected.colourType == 2 ? 3
                                                               : expected.colourType == 3 ? 1
                                                               : expected.colourType == 4 ? 2
                                                                                          : 4;
                                       return channels * static_cast<size_t>(expected.bitDepth);
                                     }() +
                                 7) /
                                    8;
    for (const StrategyCase& s : strategies) {
      for (const unsigned level : {1u, 6u, 12u}) {
        const Bytes filtered = encode(c.picture, {.filter = s.filter, .deflateLevel = level});
        const std::string where = c.name + ", filter " +
                                  std::to_string(static_cast<int>(s.filter)) + ", level " +
                                  std::to_string(level);
        EXPECT_EQ(test_support::CheckApngStream(filtered).fault, "") << where;
        const libpng_oracle::Image got = libpng_oracle::Decode(filtered);
        ASSERT_TRUE(got.ok) << where << ": " << got.error;
        EXPECT_EQ(got.rgba16, expected.rgba16) << where;
        EXPECT_EQ(got.indices, expected.indices) << where;
        const std::vector<int> types = filterTypesOf(filtered, rowBytes);
        ASSERT_EQ(types.size(), expected.height) << where;
        if (s.expectedType >= 0) {
          EXPECT_EQ(types, std::vector<int>(types.size(), s.expectedType)) << where;
        } else {
          EXPECT_NE(std::count(types.begin(), types.end(), types.front()),
                    static_cast<ptrdiff_t>(types.size()))
              << where << ": one type on every row";
        }
      }
    }
  }
}

// The trials keep a stream no larger than the asked-for strategy's, and
// several frames on worker threads give the bytes of one thread, each frame
// unfiltered by the checker to the scanlines of the unfiltered stream.
TEST(FilteredStreams, TrialsAreNoLargerAndTheSameOnEveryThreadCount) {
  apng_writer::Animation animation;
  for (int k = 0; k < 5; ++k) {
    image::DecodedImage frame = bandedPicture(image::PixelLayout::Rgba8Straight, 71, 24);
    for (size_t i = 0; i < frame.pixels.bytes.size(); i += 13) frame.pixels.bytes[i] ^= k;
    animation.frames.push_back(test_support::Frame(std::move(frame)));
  }
  auto encodeAll = [&](const apng_writer::Optimisation& optimisation, unsigned threads) {
    test_support::MemorySink sink;
    EXPECT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(
        sink, animation, {.threads = threads, .optimisation = optimisation})));
    return sink.Bytes();
  };
  const apng_writer::Optimisation third = apng_writer::OptimisationOfLevel(3);
  const Bytes tried = encodeAll(third, 1);
  EXPECT_EQ(encodeAll(third, 4), tried);
  const Bytes untried = encodeAll({.filter = third.filter, .deflateLevel = third.deflateLevel}, 1);
  EXPECT_LE(tried.size(), untried.size());
  const auto plainFrames = test_support::UnfilteredFrames(encodeAll({}, 1));
  const auto triedFrames = test_support::UnfilteredFrames(tried);
  ASSERT_TRUE(plainFrames.has_value());
  ASSERT_TRUE(triedFrames.has_value());
  ASSERT_EQ(plainFrames->size(), animation.frames.size());
  EXPECT_EQ(*triedFrames, *plainFrames);
}

// A frame of more than 64 KiB of scanlines is tried on a sample of its rows,
// bands of 8 rows, the last one here cut short at the frame's end: the
// stream still holds every row as it is.
TEST(FilteredStreams, TrialsOnASampleOfALargeFrameKeepEveryRow) {
  apng_writer::Animation animation;
  animation.frames.push_back(
      test_support::Frame(bandedPicture(image::PixelLayout::Rgba8Straight, 600, 35)));
  auto encodeWith = [&](const apng_writer::Optimisation& optimisation) {
    test_support::MemorySink sink;
    EXPECT_TRUE(test_support::Succeeded(
        apng_writer::EncodeAnimation(sink, animation, {.optimisation = optimisation})));
    return test_support::UnfilteredFrames(sink.Bytes());
  };
  const auto plain = encodeWith({});
  ASSERT_TRUE(plain.has_value());
  for (const unsigned level : {2u, 3u}) {
    SCOPED_TRACE(level);
    const apng_writer::Optimisation optimisation = apng_writer::OptimisationOfLevel(level);
    ASSERT_TRUE(optimisation.trials);
    const auto tried = encodeWith(
        {.filter = optimisation.filter, .deflateLevel = optimisation.deflateLevel, .trials = true});
    ASSERT_TRUE(tried.has_value());
    EXPECT_EQ(*tried, *plain);
  }
}

}  // namespace
}  // namespace zip2apng::apng_test
