// Real clients open our output: pngcheck, ffmpeg, Pillow and headless Chromium's
// WebCodecs ImageDecoder. Each must see every frame, one second each, looping
// forever, with the pixels that the decoded pictures give through the colour
// conversions of the picture model. A client that is not installed makes its
// test skip, saying so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "image/colour.h"
#include "image/decode.h"
#include "proto_apng/zip/reader.h"
#include "tests/reliability/reliability_support.h"
#include "tests/support/assertions.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/shared_data.h"
#include "tests/support/zip_builder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::reliability {
namespace {

namespace fs = std::filesystem;
using image::DecodedImage;
using image::Rgba16;
using test_support::TempDir;

const fs::path clientsDir = fs::path(ZIP2APNG_SOURCE_DIR) / "tests" / "reliability" / "clients";
const char* const python = ZIP2APNG_PYTHON;

// A PNG of `colourType` (8-bit samples), with PLTE and tRNS chunks when given.
Bytes png(uint32_t width, uint32_t height, uint8_t colourType, const Bytes& samples,
          const Bytes& plte = {}, const Bytes& trns = {}) {
  return test_support::SimplePng(
      {width, height, 8, colourType, test_support::Unfiltered(samples, height), plte, trns});
}

// Two 40 x 30 RGBA frames whose alphas run through 0 to 255.
std::vector<test_support::ZipEntry> rgbaFrames() {
  std::vector<test_support::ZipEntry> entries;
  for (uint32_t frame = 0; frame < 2; ++frame) {
    Bytes samples;
    for (uint32_t y = 0; y < 30; ++y) {
      for (uint32_t x = 0; x < 40; ++x) {
        samples.insert(samples.end(),
                       {static_cast<uint8_t>(x * 6 + frame * 40), static_cast<uint8_t>(y * 8),
                        static_cast<uint8_t>(x * y), static_cast<uint8_t>((x * 7 + y * 11) % 256)});
      }
    }
    entries.push_back({"rgba" + std::to_string(frame) + ".png", png(40, 30, 6, samples)});
  }
  return entries;
}

// Two 32 x 24 paletted frames of a 20-colour palette, some colours transparent.
std::vector<test_support::ZipEntry> palettedFrames() {
  Bytes plte, trns;
  for (uint32_t i = 0; i < 20; ++i) {
    plte.insert(plte.end(), {static_cast<uint8_t>(i * 12), static_cast<uint8_t>(255 - i * 9),
                             static_cast<uint8_t>(i * i)});
    trns.push_back(static_cast<uint8_t>(i < 6 ? i * 50 : 255));
  }
  std::vector<test_support::ZipEntry> entries;
  for (uint32_t frame = 0; frame < 2; ++frame) {
    Bytes indices;
    for (uint32_t y = 0; y < 24; ++y) {
      for (uint32_t x = 0; x < 32; ++x)
        indices.push_back(static_cast<uint8_t>((x + y * 3 + frame * 5) % 20));
    }
    entries.push_back(
        {"pal" + std::to_string(frame) + ".png", png(32, 24, 3, indices, plte, trns)});
  }
  return entries;
}

// The first three frames of the demo archive: 600 x 600 colour JPEG pictures.
std::vector<test_support::ZipEntry> demoFrames() {
  std::vector<test_support::ZipEntry> entries;
  auto [archive, err] =
      base::InputFile::Open((fs::path(ZIP2APNG_SOURCE_DIR) / "demo" / "demo.zip").string());
  if (err) return entries;
  while (entries.size() < 3) {
    auto [entry, readErr] = zip::ReadFile(archive);
    if (readErr) break;
    entries.push_back({"demo" + std::to_string(entries.size()) + ".jpg",
                       Bytes(entry.Content.data(), entry.Content.data() + entry.Content.size())});
  }
  return entries;
}

struct Fixture {
  const char* name;
  std::vector<test_support::ZipEntry> (*entries)();
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

// A converted archive with what every client must find in it.
struct Converted {
  TempDir dir;
  fs::path output;
  uint8_t colourType = 0, depth = 0;
  int64_t width = 0, height = 0;
  std::vector<std::vector<Rgba16>> expected;  // per frame, straight 16-bit RGBA, row by row
};

// The straight 16-bit colour the stream holds for a pixel: the conversion that
// the stream's colour type and depth call for, widened to 16 bits.
Rgba16 streamColour(const DecodedImage& image, int64_t x, int64_t y, uint8_t colourType,
                    uint8_t depth, const DecodedImage& first) {
  auto widen = [](image::Rgba8 c) {
    return Rgba16{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                  static_cast<uint16_t>(c.b * 257), static_cast<uint16_t>(c.a * 257)};
  };
  switch (colourType * 100 + depth) {
    case 8: {
      const uint16_t g = static_cast<uint16_t>(image::ToGrey8(image, x, y) * 257);
      return {g, g, g, 65535};
    }
    case 16: {
      const uint16_t g = image::ToGrey16(image, x, y);
      return {g, g, g, 65535};
    }
    case 208: {
      const Rgba16 c = image::CanonicalColour(image, x, y);
      return {static_cast<uint16_t>((c.r >> 8) * 257), static_cast<uint16_t>((c.g >> 8) * 257),
              static_cast<uint16_t>((c.b >> 8) * 257), 65535};
    }
    case 216: {
      const Rgba16 c = image::CanonicalColour(image, x, y);
      return {c.r, c.g, c.b, 65535};
    }
    case 608:
      return widen(image::ToStraight8(image, x, y));
    case 616:
      return image::ToStraight16(image, x, y);
    default: {  // indexed: the index looked up in the stream's palette, the first frame's
      const uint8_t index = image.pixels.Row(static_cast<size_t>(y))[x];
      return widen(image::ToStraight8(first.palette.at(index)));
    }
  }
}

// Fills `c` (its temporary folder cannot move) with the run of the fixture.
void convert(const Fixture& fixture, Converted& c) {
  const std::vector<test_support::ZipEntry> entries = fixture.entries();
  EXPECT_FALSE(entries.empty()) << "no frames for " << fixture.name;
  const BinaryRun run = test_support::RunOnArchive(c.dir.Path(), test_support::StoredZip(entries));
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  c.output = c.dir.Path() / "out.apng";
  const Bytes stream = test_support::ReadWholeFile(c.output);
  if (stream.size() < 33) {
    ADD_FAILURE() << "out.apng too short";
    return;
  }
  c.depth = stream[24];
  c.colourType = stream[25];

  std::vector<DecodedImage> pictures;
  for (const test_support::ZipEntry& entry : entries) {
    image::Decoded decoded = image::Decode(entry.data);
    EXPECT_TRUE(test_support::Succeeded(decoded.err)) << decoded.err.Text();
    pictures.push_back(std::move(decoded.image));
  }
  c.width = pictures[0].bounds.Width();
  c.height = pictures[0].bounds.Height();
  for (const DecodedImage& image : pictures) {
    std::vector<Rgba16> pixels;
    for (int64_t y = 0; y < image.bounds.Height(); ++y) {
      for (int64_t x = 0; x < image.bounds.Width(); ++x) {
        pixels.push_back(streamColour(image, x, y, c.colourType, c.depth, pictures[0]));
      }
    }
    c.expected.push_back(std::move(pixels));
  }
}

// Compares a client's pixels with the expected ones: `channels` 3 or 4 samples
// of `sampleBytes` (1 or 2, big-endian) each. 8-bit samples are compared with
// the expected value's top byte within `tolerance8`; colour is not compared
// where the expected alpha is 0, since an invisible pixel's colour is free.
::testing::AssertionResult samePixels(const std::vector<Rgba16>& expected, const Bytes& actual,
                                      size_t channels, size_t sampleBytes, int tolerance8) {
  if (actual.size() != expected.size() * channels * sampleBytes) {
    return ::testing::AssertionFailure()
           << "got " << actual.size() << " bytes for " << expected.size() << " pixels";
  }
  size_t mismatches = 0;
  std::ostringstream first;
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint16_t want[4] = {expected[i].r, expected[i].g, expected[i].b, expected[i].a};
    for (size_t ch = 0; ch < channels; ++ch) {
      if (want[3] == 0 && ch < 3) continue;
      const size_t at = (i * channels + ch) * sampleBytes;
      bool same;
      int got;
      if (sampleBytes == 2) {
        got = actual[at] << 8 | actual[at + 1];
        same = got == want[ch];
      } else {
        got = actual[at];
        same = std::abs(got - (want[ch] >> 8)) <= tolerance8;
      }
      if (!same && mismatches++ < 5)
        first << " pixel " << i << " channel " << ch << ": got " << got << " wanted " << want[ch]
              << ";";
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatches << " samples differ:" << first.str();
}

std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::string repeated(const std::string& value, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += (i ? "," : "") + value;
  return out;
}

bool havePillow() { return RunCommand({python, "-c", "import PIL"}).exitStatus == 0; }

class RealClient : public testing::TestWithParam<Fixture> {};

TEST_P(RealClient, PngcheckFindsNoErrors) {
  if (!FindOnPath("pngcheck")) GTEST_SKIP() << "pngcheck not found on PATH; skipping";
  Converted c;
  convert(GetParam(), c);
  const ProcessOutcome check = RunCommand({"pngcheck", "-v", c.output.string()});
  EXPECT_EQ(check.exitStatus, 0) << check.out;
  EXPECT_NE(check.out.find("No errors detected"), std::string::npos) << check.out;
}

// ffmpeg hands each frame out in the stream's own sample width: rgb48be or
// rgba64be for 16-bit streams, rgb24 or rgba for 8-bit ones (indexed included),
// since widening 8-bit samples on the way is not exact in its scaler.
TEST_P(RealClient, FfmpegDecodesEveryFrameExactly) {
  if (!FindOnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg not found on PATH; skipping";
  Converted c;
  convert(GetParam(), c);
  const bool opaque = c.colourType == 0 || c.colourType == 2;
  const size_t channels = opaque ? 3 : 4;
  const size_t sampleBytes = c.depth == 16 ? 2 : 1;
  const char* pixelFormat =
      sampleBytes == 2 ? (opaque ? "rgb48be" : "rgba64be") : (opaque ? "rgb24" : "rgba");
  const fs::path raw = c.dir.Path() / "frames.raw";
  const ProcessOutcome decode =
      RunCommand({"ffmpeg", "-v", "error", "-i", c.output.string(), "-f", "rawvideo", "-pix_fmt",
                  pixelFormat, "-fps_mode", "passthrough", "-y", raw.string()});
  ASSERT_EQ(decode.exitStatus, 0) << decode.out;
  const Bytes frames = test_support::ReadWholeFile(raw);
  const size_t frameBytes = static_cast<size_t>(c.width * c.height) * channels * sampleBytes;
  ASSERT_EQ(frames.size(), frameBytes * c.expected.size())
      << "ffmpeg gave another number of frames";
  for (size_t f = 0; f < c.expected.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const Bytes frame(frames.begin() + static_cast<ptrdiff_t>(f * frameBytes),
                      frames.begin() + static_cast<ptrdiff_t>((f + 1) * frameBytes));
    EXPECT_TRUE(samePixels(c.expected[f], frame, channels, sampleBytes, 0));
  }
}

TEST_P(RealClient, PillowReadsFramesTimingAndPixels) {
  if (!havePillow())
    GTEST_SKIP() << "PIL not available to " << python
                 << " (Debian: python3-pil; or configure with -DPython3_EXECUTABLE=...); skipping";
  Converted c;
  convert(GetParam(), c);
  const ProcessOutcome read = RunCommand({python, (clientsDir / "pillow_frames.py").string(),
                                          c.output.string(), c.dir.Path().string()});
  ASSERT_EQ(read.exitStatus, 0) << read.out;
  std::map<std::string, std::string> found = keyValues(read.out);
  EXPECT_EQ(found["format"], "PNG");
  EXPECT_EQ(found["n_frames"], std::to_string(c.expected.size()));
  EXPECT_EQ(found["loop"], "0");
  EXPECT_EQ(found["durations"], repeated("1000.0", c.expected.size()));
  // Pillow holds at most 8 bits a sample; from a 16-bit stream it may round.
  const int tolerance8 = c.depth == 16 ? 1 : 0;
  for (size_t f = 0; f < c.expected.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_TRUE(samePixels(
        c.expected[f],
        test_support::ReadWholeFile(c.dir.Path() / ("frame" + std::to_string(f) + ".rgba")), 4, 1,
        tolerance8));
  }
}

TEST_P(RealClient, ChromiumPlaysEveryFrameForOneSecond) {
  const std::optional<fs::path> chromium = FindOnPath("chromium");
  if (!chromium) GTEST_SKIP() << "chromium not found on PATH; skipping";
  Converted c;
  convert(GetParam(), c);
  const ProcessOutcome page =
      RunCommand({python, (clientsDir / "chromium_decode.py").string(), chromium->string(),
                  c.output.string(), c.dir.Path().string()});
  ASSERT_EQ(page.exitStatus, 0) << page.out;
  std::map<std::string, std::string> found = keyValues(page.out);
  EXPECT_EQ(found["frameCount"], std::to_string(c.expected.size()));
  EXPECT_EQ(found["repetitionCount"], "Infinity");
  EXPECT_EQ(found["durations"], repeated("1000000", c.expected.size()));  // microseconds
  EXPECT_EQ(found["width"], std::to_string(c.width));
  EXPECT_EQ(found["height"], std::to_string(c.height));
  for (size_t f = 0; f < c.expected.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_TRUE(samePixels(
        c.expected[f],
        test_support::ReadWholeFile(c.dir.Path() / ("frame" + std::to_string(f) + ".rgba")), 4, 1,
        1));
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, RealClient,
                         testing::Values(Fixture{"colour_jpeg_truecolour16", demoFrames},
                                         Fixture{"rgba_png_truecolour_alpha8", rgbaFrames},
                                         Fixture{"paletted_png_indexed8", palettedFrames}),
                         [](const testing::TestParamInfo<Fixture>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace zip2apng::reliability
