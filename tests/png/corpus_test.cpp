// The shared corpus, read in place: every outcome the corpus table gives
// (layout, size, palette counts, or the exact refusal), every decoded picture
// compared with libpng's, and every PngSuite file cut short at every byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "image/png/decoder.h"
#include "tests/png/libpng_oracle.h"
#include "tests/support/assertions.h"
#include "tests/support/names.h"
#include "tests/support/outline_check.h"
#include "tests/support/png_signature.h"
#include "tests/support/shared_data.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using image::DecodedImage;
using image::PixelLayout;

struct Expected {
  std::string file;  // relative to the corpus folder
  std::optional<std::string> refusal;
  std::string layout;
  int64_t width = 0, height = 0;
  std::optional<size_t> plteEntries, trnsEntries;
};

// The number after `label` in `text`, if there is one.
std::optional<size_t> countAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::stoul(text.substr(at + label.size()));
}

// The rows of the corpus README's tables for the PNG folders, each
// "| file | what it exercises | outcome |"; rows whose outcome the README
// marks unclear are left out.
std::vector<Expected> readTable(const std::filesystem::path& corpus) {
  std::ifstream in(corpus / "README.md");
  std::vector<Expected> rows;
  std::string folder, line;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      folder.clear();
      for (const char* name : {"pngsuite/", "png-extra/", "apng/"})
        if (line.find(name) == 3) folder = name;
      continue;
    }
    if (folder.empty() || line.rfind("| ", 0) != 0) continue;
    const size_t fileEnd = line.find(" |", 2);
    const size_t outcomeStart = line.find("| ", fileEnd + 2);
    if (fileEnd == std::string::npos || outcomeStart == std::string::npos) continue;
    const std::string file = line.substr(2, fileEnd - 2);
    const std::string outcome = line.substr(outcomeStart + 2, line.size() - outcomeStart - 4);
    if (file == "file" || outcome.find("unclear") != std::string::npos) continue;
    Expected e;
    e.file = folder + file;
    const size_t open = outcome.find('`'), close = outcome.find('`', open + 1);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string quoted = outcome.substr(open + 1, close - open - 1);
    if (outcome.rfind("refused: ", 0) == 0) {
      e.refusal = quoted;
    } else {
      e.layout = quoted;
      const std::string size = outcome.substr(close + 2);
      e.width = std::stoll(size);
      e.height = std::stoll(size.substr(size.find('x') + 1));
      e.plteEntries = countAfter(outcome, "PLTE ");
      e.trnsEntries = countAfter(outcome, "tRNS ");
    }
    rows.push_back(e);
  }
  return rows;
}

// Our picture as straight 16-bit RGBA, read from the stored samples.
std::vector<uint16_t> straightRgba16(const DecodedImage& image) {
  std::vector<uint16_t> out;
  const size_t width = static_cast<size_t>(image.bounds.Width());
  for (size_t y = 0; y < static_cast<size_t>(image.bounds.Height()); ++y) {
    const uint8_t* p = image.pixels.Row(y);
    for (size_t x = 0; x < width; ++x) {
      auto be = [&](size_t i) { return static_cast<uint16_t>(p[i] << 8 | p[i + 1]); };
      switch (image.layout) {
        case PixelLayout::Gray8:
          out.insert(out.end(),
                     {uint16_t(p[x] * 257), uint16_t(p[x] * 257), uint16_t(p[x] * 257), 0xffff});
          break;
        case PixelLayout::Gray16:
          out.insert(out.end(), {be(2 * x), be(2 * x), be(2 * x), 0xffff});
          break;
        case PixelLayout::Rgba8Premul:
        case PixelLayout::Rgba8Straight:
          for (size_t c = 0; c < 4; ++c) out.push_back(static_cast<uint16_t>(p[4 * x + c] * 257));
          break;
        default:
          for (size_t c = 0; c < 4; ++c) out.push_back(be(8 * x + 2 * c));
          break;
      }
    }
  }
  return out;
}

// Compares a decoded picture with libpng's decode of the same bytes.
void expectSameAsLibpng(const std::vector<uint8_t>& bytes, const DecodedImage& image) {
  const libpng_oracle::Image reference = libpng_oracle::Decode(bytes);
  ASSERT_TRUE(reference.ok) << reference.error;
  // libpng reads the IHDR size, which the corpus's first frames all share.
  ASSERT_EQ(image.bounds.Width(), reference.width);
  ASSERT_EQ(image.bounds.Height(), reference.height);
  if (image.layout != PixelLayout::Paletted) {
    const std::vector<uint16_t> ours = straightRgba16(image);
    ASSERT_EQ(ours.size(), reference.rgba16.size());
    for (size_t i = 0; i < ours.size(); ++i)
      ASSERT_EQ(ours[i], reference.rgba16[i]) << "sample " << i;
    // Pictures stored without alpha, and only they, are marked opaque.
    const bool premultiplied =
        image.layout == PixelLayout::Rgba8Premul || image.layout == PixelLayout::Rgba16Premul;
    EXPECT_EQ(image.knownOpaque, premultiplied);
    if (premultiplied) {
      for (size_t i = 3; i < ours.size(); i += 4) ASSERT_EQ(reference.rgba16[i], 0xffff);
    }
    return;
  }
  const size_t width = static_cast<size_t>(image.bounds.Width());
  uint8_t largest = 0;
  for (size_t y = 0; y < reference.height; ++y)
    for (size_t x = 0; x < width; ++x) {
      const uint8_t index = image.pixels.Row(y)[x];
      ASSERT_EQ(index, reference.indices[y * width + x]) << "pixel " << x << "," << y;
      largest = std::max(largest, index);
    }
  const size_t expectedSize =
      std::max({reference.plte.size(), reference.trns.size(), size_t{largest} + 1});
  ASSERT_EQ(image.palette.size(), expectedSize);
  for (size_t i = 0; i < expectedSize; ++i) {
    const image::PaletteColour& c = image.palette[i];
    const bool fromPlte = i < reference.plte.size(), hasAlpha = i < reference.trns.size();
    EXPECT_EQ(c.r, fromPlte ? reference.plte[i].r : 0) << "entry " << i;
    EXPECT_EQ(c.g, fromPlte ? reference.plte[i].g : 0) << "entry " << i;
    EXPECT_EQ(c.b, fromPlte ? reference.plte[i].b : 0) << "entry " << i;
    EXPECT_EQ(c.a, hasAlpha ? reference.trns[i] : 255) << "entry " << i;
    EXPECT_EQ(c.straight, hasAlpha) << "entry " << i;
  }
}

bool hasPngSignature(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= test_support::pngSignature.size() &&
         std::equal(test_support::pngSignature.begin(), test_support::pngSignature.end(),
                    bytes.begin());
}

TEST(PngCorpus, EveryTableRowHasItsOutcome) {
  ZIP2APNG_REQUIRE_CORPUS(corpus);
  const std::vector<Expected> rows = readTable(corpus);
  ASSERT_GT(rows.size(), 240u) << "corpus README table not found";
  for (const Expected& row : rows) {
    SCOPED_TRACE(row.file);
    const std::vector<uint8_t> bytes = test_support::ReadWholeFile(corpus / row.file);
    ASSERT_FALSE(bytes.empty());
    auto [image, err] = image::png::Decode(bytes);
    if (row.refusal) {
      // Without the PNG signature the image decoder refuses before this decoder runs.
      if (*row.refusal == "image: unknown format") {
        EXPECT_FALSE(hasPngSignature(bytes));
        EXPECT_TRUE(err);
      } else {
        EXPECT_EQ(err.Text(), *row.refusal);
      }
      continue;
    }
    ASSERT_TRUE(test_support::Succeeded(err)) << err.Text();
    EXPECT_EQ(test_support::NameOf(image.layout), row.layout);
    EXPECT_EQ(image.bounds.min_x, 0);
    EXPECT_EQ(image.bounds.min_y, 0);
    EXPECT_EQ(image.bounds.Width(), row.width);
    EXPECT_EQ(image.bounds.Height(), row.height);
    if (row.plteEntries || row.trnsEntries) {
      const libpng_oracle::Image reference = libpng_oracle::Decode(bytes);
      EXPECT_EQ(reference.plte.size(), row.plteEntries.value_or(0));
      EXPECT_EQ(reference.trns.size(), row.trnsEntries.value_or(0));
    }
    expectSameAsLibpng(bytes, image);
  }
}

// Every PngSuite file, and every other decodable file of the corpus, against libpng.
TEST(PngCorpus, EveryDecodableFileMatchesLibpng) {
  ZIP2APNG_REQUIRE_CORPUS(corpus);
  size_t compared = 0;
  for (const char* folder : {"pngsuite", "png-extra", "apng"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / folder)) {
      if (entry.path().extension() != ".png") continue;
      SCOPED_TRACE(entry.path().string());
      const std::vector<uint8_t> bytes = test_support::ReadWholeFile(entry.path());
      auto [image, err] = image::png::Decode(bytes);
      if (err) continue;  // refusals are pinned by the table
      expectSameAsLibpng(bytes, image);
      ++compared;
    }
  }
  EXPECT_GT(compared, 200u);
}

// The outline from the chunks before the image data, against the decoded
// picture, for every file of the corpus: greyscale and truecolour ones
// without tRNS, and indexed ones whose opaque palette the pixels cannot
// outgrow, have one.
TEST(PngCorpus, HeaderOutlinesAgreeWithDecoding) {
  ZIP2APNG_REQUIRE_CORPUS(corpus);
  size_t outlined = 0, paletted = 0;
  for (const char* folder : {"pngsuite", "png-extra", "apng"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / folder)) {
      if (entry.path().extension() != ".png") continue;
      SCOPED_TRACE(entry.path().string());
      const std::vector<uint8_t> bytes = test_support::ReadWholeFile(entry.path());
      const std::optional<image::OpaqueOutline> outline = image::png::ReadOpaqueOutline(bytes);
      EXPECT_TRUE(test_support::OutlineAgrees(outline, image::png::Decode(bytes)));
      outlined += outline.has_value();
      paletted += outline && outline->layout == PixelLayout::Paletted;
    }
  }
  EXPECT_GT(outlined, 60u);
  EXPECT_GT(paletted, 5u);
}

// A stream cut short anywhere never decodes: it fails with the text for a file
// that ends early, and without a crash, a hang or a sanitizer report.
TEST(PngCorpus, EveryPngSuiteFileCutAtEveryByteIsRefused) {
  ZIP2APNG_REQUIRE_CORPUS(corpus);
  const std::vector<std::string> endings = {
      "unexpected EOF", "apng: invalid format: unexpected EOF",
      "apng: invalid format: not enough pixel data", "apng: invalid format: not a PNG file"};
  for (const auto& entry : std::filesystem::directory_iterator(corpus / "pngsuite")) {
    if (entry.path().extension() != ".png") continue;
    const std::vector<uint8_t> bytes = test_support::ReadWholeFile(entry.path());
    const bool valid = entry.path().filename().string()[0] != 'x';
    for (size_t length = 0; length < bytes.size(); ++length) {
      auto [image, err] = image::png::Decode(std::span(bytes.data(), length));
      ASSERT_TRUE(err) << entry.path() << " cut at " << length;
      if (valid) {
        ASSERT_NE(std::find(endings.begin(), endings.end(), err.Text()), endings.end())
            << entry.path() << " cut at " << length << ": " << err.Text();
      }
    }
  }
}

}  // namespace
