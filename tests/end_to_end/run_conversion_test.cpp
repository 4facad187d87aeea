// Whole runs of the binary on archives of JPEG and PNG frames: every frame read
// back from out.apng must hold exactly the samples that the decoded pictures
// give through the colour conversions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image/colour.h"
#include "image/decode.h"
#include "tests/support/apng_checker.h"
#include "tests/support/assertions.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/process.h"
#include "tests/support/run_binary.h"
#include "tests/support/shared_data.h"
#include "tests/support/zip_builder.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using image::DecodedImage;
using test_support::TempDir;

// The scanlines a frame must have in a stream of the given colour type and depth.
Bytes expectedScanlines(const DecodedImage& image, uint8_t colourType, uint8_t depth) {
  Bytes out;
  auto put16 = [&out](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  };
  const image::Bounds& b = image.bounds;
  // Walks the picture in its own coordinates, which need not start at zero; min is inside the
  // picture and max just outside it.
  for (int64_t y = b.min_y; y < b.max_y; ++y) {
    // Filter type 0 opens each row. The result is compared byte for byte, so a frame written with
    // another filter fails here even if it would decode to the same pixels.
    out.push_back(0);
    unsigned accumulator = 0, count = 0;
    for (int64_t x = b.min_x; x < b.max_x; ++x) {
      // Indexed output takes the stored palette indices as they are and skips the colour
      // conversions. The picture must be paletted itself, with indices below 2 to the power of
      // depth, or their high bits would run into the neighbouring pixel.
      if (colourType == 3) {
        const unsigned index = image.pixels.Row(static_cast<size_t>(y - b.min_y))[x - b.min_x];
        // The leftmost pixel ends up in the highest bits: at depth 4 the indices 3 and 1 give 3 <<
        // 4 | 1 = 0x31, and the byte is full after 8 / 4 = 2 pixels.
        accumulator = (accumulator << depth) | index;
        if (++count == 8u / depth) {
          out.push_back(static_cast<uint8_t>(accumulator));
          accumulator = count = 0;
        }
        continue;
      }
      const image::Rgba16 c = image::CanonicalColour(image, x, y);
      // Packs both values into one case label: colour type 2 at depth 16 is 216, and greyscale,
      // type 0, leaves the bare depth 8 or 16.
      switch (colourType * 100 + depth) {
        case 8:
          out.push_back(image::ToGrey8(image, x, y));
          break;
        case 16:
          put16(image::ToGrey16(image, x, y));
          break;
        case 208:
          for (uint16_t v : {c.r, c.g, c.b}) out.push_back(static_cast<uint8_t>(v >> 8));
          break;
        case 216:
          for (uint16_t v : {c.r, c.g, c.b}) put16(v);
          break;
        case 608: {
          const image::Rgba8 s = image::ToStraight8(image, x, y);
          out.insert(out.end(), {s.r, s.g, s.b, s.a});
          break;
        }
        case 616: {
          const image::Rgba16 s = image::ToStraight16(image, x, y);
          for (uint16_t v : {s.r, s.g, s.b, s.a}) put16(v);
          break;
        }
        default:
          ADD_FAILURE() << "unexpected colour type " << int(colourType) << " depth " << int(depth);
      }
    }
    // Pads a partly filled last byte with zero bits on the right. Thirteen pixels at depth 4 fill
    // six bytes and leave count = 1, so index 2 is shifted by 4 * (2 - 1) and gives 0x20. For the
    // other colour types count stays 0.
    if (count != 0)
      out.push_back(static_cast<uint8_t>(accumulator << (depth * (8u / depth - count))));
  }
  return out;
}

// What the tests look at in an output stream.
struct Output {
  std::vector<test_support::Chunk> chunks;
  uint32_t width = 0, height = 0;
  uint8_t bitDepth = 0, colourType = 0;
  std::vector<std::vector<uint8_t>> frameStreams;
};

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void. A bad stream
// therefore still yields an Output, with the fields not reached left at zero or empty, and the
// caller's own checks go on to run.
Output readOutput(const fs::path& path) {
  Output out;
  auto chunks = test_support::ReadChunks(test_support::ReadWholeFile(path));
  EXPECT_TRUE(chunks.has_value()) << "out.apng is no well-formed PNG stream";
  if (!chunks) return out;
  out.chunks = std::move(*chunks);
  EXPECT_EQ(out.chunks.back().type, "IEND");
  const auto& ihdr = out.chunks.front();
  EXPECT_EQ(ihdr.type, "IHDR");
  if (ihdr.data.size() == 13) {
    out.width = test_support::Load32(&ihdr.data[0]);
    out.height = test_support::Load32(&ihdr.data[4]);
    out.bitDepth = ihdr.data[8];
    out.colourType = ihdr.data[9];
  }
  out.frameStreams = test_support::FrameStreams(out.chunks);
  return out;
}

// Runs the binary on `entries` and checks the output against our own decoding
// of every entry. Returns the output for further checks.
Output convertAndCheck(const std::vector<test_support::ZipEntry>& entries) {
  TempDir dir;
  test_support::RunOutcome run =
      test_support::RunOnArchive(dir.Path(), test_support::StoredZip(entries));
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string lines;
  for (const auto& e : entries) lines += "len " + std::to_string(e.data.size()) + "\n";
  EXPECT_EQ(run.out, lines);

  Output png = readOutput(dir.Path() / "out.apng");
  std::vector<const test_support::Chunk*> controls;
  for (const auto& chunk : png.chunks) {
    if (chunk.type == "fcTL") controls.push_back(&chunk);
  }
  EXPECT_EQ(controls.size(), entries.size());
  EXPECT_EQ(png.frameStreams.size(), entries.size());
  // Count mismatches above are recorded without stopping, so the loop ends at the shortest of the
  // three lists.
  for (size_t i = 0; i < entries.size() && i < controls.size() && i < png.frameStreams.size();
       ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // The expected samples come from the project's decoder and conversions called in this process,
    // so the run is measured against those functions and not against an independent decoder.
    image::Decoded decoded = image::Decode(entries[i].data);
    EXPECT_TRUE(test_support::Succeeded(decoded.err)) << decoded.err.Text();
    const std::vector<uint8_t>& fctl = controls[i]->data;
    if (fctl.size() != 26) {
      ADD_FAILURE() << "fcTL of " << fctl.size() << " bytes";
      continue;
    }
    // Each frame is expected at its own picture's size, whatever size IHDR gives; bytes 0 to 3,
    // the sequence number, are not compared.
    EXPECT_EQ(test_support::Load32(&fctl[4]), decoded.image.bounds.Width());
    EXPECT_EQ(test_support::Load32(&fctl[8]), decoded.image.bounds.Height());
    // The remaining 14 bytes: x and y offset 0, a delay of 0x03e8 / 0x03e8 = 1000 / 1000, that is
    // one second, then dispose and blend operation 0.
    EXPECT_EQ(std::vector<uint8_t>(fctl.begin() + 12, fctl.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xe8, 0x03, 0xe8, 0, 0}));
    // All frames share the colour type and depth of the stream's header, so a later frame of
    // another kind is expected in converted form.
    auto scanlines = test_support::Inflate(png.frameStreams[i]);
    EXPECT_TRUE(scanlines.has_value() &&
                *scanlines == expectedScanlines(decoded.image, png.colourType, png.bitDepth))
        << "scanlines differ";
  }
  return png;
}

// A test picture as binary PPM: smooth gradients with a hard-edged square.
Bytes ppm(int width, int height, int phase) {
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes out(header.begin(), header.end());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The square repeats every 40 pixels and moves right by 3 per phase. Left of the shift the
      // remainder is negative, which also passes < 20: at phase 5, x = 0 gives -15, so columns 0
      // to 34 all count as square in the upper 20 rows.
      const bool square = (x - phase * 3) % 40 < 20 && y % 40 < 20;
      out.push_back(static_cast<uint8_t>(square ? 250 : (x * 255) / width));
      out.push_back(static_cast<uint8_t>((y * 255) / height));
      out.push_back(static_cast<uint8_t>(square ? 10 : (x + y + phase * 7) % 256));
    }
  }
  return out;
}

// Runs cjpeg on a generated picture.
Bytes cjpeg(const Bytes& picture, const std::vector<std::string>& options) {
  TempDir dir;
  const fs::path in = dir.Path() / "in.ppm", out = dir.Path() / "out.jpg";
  test_support::WriteWholeFile(in, picture);
  std::vector<std::string> argv = {"cjpeg"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-outfile", out.string(), in.string()});
  // A failed cjpeg yields an empty entry, which the binary rejects as an unknown format, so the
  // caller's exit status check reports it.
  if (test_support::RunProcess(argv).exitStatus != 0) return {};
  return test_support::ReadWholeFile(out);
}

bool haveCjpeg() { return test_support::FindOnPath("cjpeg").has_value(); }

TEST(RunConversion, ColourJpegFramesGiveSixteenBitTruecolour) {
  if (!haveCjpeg()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) not installed; skipping";
  std::vector<test_support::ZipEntry> entries;
  entries.reserve(4);
  for (int i = 0; i < 3; ++i) {
    entries.push_back(
        {std::to_string(i) + ".jpg", cjpeg(ppm(67, 45, i), {"-quality", "90", "-sample", "2x2"})});
  }
  entries.push_back(
      {"444.jpg", cjpeg(ppm(67, 45, 5), {"-quality", "75", "-sample", "1x1", "-progressive"})});
  Output png = convertAndCheck(entries);
  EXPECT_EQ(png.bitDepth, 16);
  EXPECT_EQ(png.colourType, 2);
  EXPECT_EQ(png.width, 67u);
  EXPECT_EQ(png.height, 45u);
}

TEST(RunConversion, GreyJpegFirstFrameGivesGreyscale) {
  if (!haveCjpeg()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) not installed; skipping";
  // The first picture decides the format: the colour JPEG that follows is larger, 40 by 20 against
  // 33 by 17, and is still expected as 8-bit grey samples.
  Output png = convertAndCheck({{"g.jpg", cjpeg(ppm(33, 17, 0), {"-grayscale"})},
                                {"c.jpg", cjpeg(ppm(40, 20, 1), {"-sample", "2x1"})}});
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colourType, 0);
}

// A PNG of raw (unfiltered) rows.
Bytes makePng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, const Bytes& rows,
              const Bytes& plte = {}, const Bytes& trns = {}) {
  // rows must already carry a filter byte before each row, as rowsOf writes it.
  return test_support::SimplePng({width, height, depth, colourType, rows, plte, trns});
}

// Rows of `width` pixels of `bytesPerPixel` bytes, each byte from `value`.
template <typename F>
Bytes rowsOf(uint32_t width, uint32_t height, size_t bytesPerPixel, F value) {
  Bytes rows;
  for (uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (uint32_t x = 0; x < width; ++x) {
      // c counts bytes, not channels: for 16-bit RGB it runs from 0 to 5, and c = 0 is the high
      // byte of red.
      for (size_t c = 0; c < bytesPerPixel; ++c) rows.push_back(value(x, y, c));
    }
  }
  return rows;
}

TEST(RunConversion, TransparentPngFramesGiveTruecolourWithAlpha) {
  const Bytes opaque = makePng(9, 5, 8, 6, rowsOf(9, 5, 4, [](uint32_t x, uint32_t y, size_t c) {
                                 return static_cast<uint8_t>(c == 3 ? 255 : x * 20 + y * 3 + c);
                               }));
  // Alpha rises from 0 in the first column to 8 * 31 = 248 in the last, so fully and partly
  // transparent pixels both occur, and the first column has colour under zero alpha.
  const Bytes seeThrough =
      makePng(9, 5, 8, 6, rowsOf(9, 5, 4, [](uint32_t x, uint32_t y, size_t c) {
                return static_cast<uint8_t>(c == 3 ? size_t{x} * 31 : 200 - size_t{x} * 9 - y - c);
              }));
  const Bytes rgb16 = makePng(4, 3, 16, 2, rowsOf(4, 3, 6, [](uint32_t x, uint32_t y, size_t c) {
                                return static_cast<uint8_t>(x * 50 + y * 7 + c * 13);
                              }));
  Output png = convertAndCheck({{"a.png", opaque}, {"b.png", seeThrough}, {"c.png", rgb16}});
  EXPECT_EQ(png.colourType, 6);
  EXPECT_EQ(png.bitDepth, 8);
}

TEST(RunConversion, PalettedPngFramesGiveIndexedWithTransparency) {
  const Bytes plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 200, 100, 50};
  const Bytes trns = {255, 0, 128};
  auto indices = [](uint32_t shift) {
    return rowsOf(13, 6, 1, [shift](uint32_t x, uint32_t y, size_t) {
      return static_cast<uint8_t>((x + y + shift) % 5);
    });
  };
  const Bytes first = makePng(13, 6, 8, 3, indices(0), plte, trns);
  // Same palette but no tRNS: the output is expected to keep the first frame's transparency, and
  // this frame's indices must still pass through unchanged.
  const Bytes second = makePng(13, 6, 8, 3, indices(2), plte);
  Output png = convertAndCheck({{"p0.png", first}, {"p1.png", second}});
  EXPECT_EQ(png.colourType, 3);
  // Five need 3 bits, and PNG allows depths 1, 2, 4 and 8, so the 8-bit sources are repacked at 4.
  // A row of 13 pixels then ends in a half-filled byte.
  EXPECT_EQ(png.bitDepth, 4);  // five colours
  bool sawPlte = false, sawTrns = false;
  for (const auto& chunk : png.chunks) {
    if (chunk.type == "PLTE") sawPlte = chunk.data == plte;
    if (chunk.type == "tRNS") sawTrns = chunk.data == Bytes({255, 0, 128});
  }
  EXPECT_TRUE(sawPlte);
  EXPECT_TRUE(sawTrns);
}

TEST(RunConversion, DemoArchive) {
  const fs::path demo = fs::path(ZIP2APNG_SOURCE_DIR) / "demo" / "demo.zip";
  TempDir dir;
  fs::copy_file(demo, test_support::InputArchivePath(dir.Path()));
  test_support::RunOutcome run = test_support::RunZip2Apng(dir.Path());
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  Output png = readOutput(dir.Path() / "out.apng");
  EXPECT_EQ(png.frameStreams.size(), 24u);
  EXPECT_EQ(png.width, 600u);
  EXPECT_EQ(png.bitDepth, 16);
  for (const auto& stream : png.frameStreams) {
    auto scanlines = test_support::Inflate(stream);
    ASSERT_TRUE(scanlines.has_value());
    // Checks the size alone: 600 rows of one filter byte and 600 pixels of 6 bytes, 600 * 3601 =
    // 2160600 bytes.
    EXPECT_EQ(scanlines->size(), 600u * (1 + 600 * 6));
  }
}

}  // namespace
