// Inflating a picture's data in one call must give exactly what streaming
// gives: the same picture or the same error text, for every file of the
// corpus, for runs of data chunks the one-call path must hand back to
// streaming, and for damaged deflate streams that libdeflate inflates to the
// expected size (their checksums made to match), which is where the two
// inflaters could disagree.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "image/png/decoder.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/same_picture.h"
#include "tests/support/shared_data.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace {

using namespace test_support;
using image::png::Inflation;

// Empty when both ways agree, else what differs.
std::string disagreement(const Bytes& png) {
  auto [oneCall, oneCallErr] = image::png::Decode(png);
  auto [streamed, streamedErr] = image::png::Decode(png, Inflation::StreamingOnly);
  if (oneCallErr.Text() != streamedErr.Text())
    return "one call: \"" + std::string(oneCallErr.Text()) + "\", streaming: \"" +
           std::string(streamedErr.Text()) + "\"";
  if (!oneCallErr && !test_support::SamePicture(oneCall, streamed)) return "different pictures";
  return {};
}

// `stream` cut into IDAT chunks of `chunkBytes` after IHDR (and PLTE).
Bytes pngOf(const Bytes& ihdr, const Bytes& plte, const Bytes& stream, size_t chunkBytes) {
  Png png;
  png.Chunk("IHDR", ihdr);
  if (!plte.empty()) png.Chunk("PLTE", plte);
  for (size_t at = 0; at < stream.size(); at += chunkBytes)
    png.Chunk("IDAT", Bytes(stream.begin() + at,
                            stream.begin() + std::min(stream.size(), at + chunkBytes)));
  return png.End().Stream();
}

// Scanlines of `rows` rows of `rowBytes` bytes: every filter type in turn,
// samples drawn from a few values so that deflate finds matches.
Bytes scanlines(size_t rowBytes, size_t rows, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes raw;
  for (size_t y = 0; y < rows; ++y) {
    raw.push_back(static_cast<uint8_t>(y % 5));
    for (size_t x = 0; x < rowBytes; ++x) raw.push_back(static_cast<uint8_t>(random() % 7 * 37));
  }
  return raw;
}

TEST(PngInflation, OneCallAndStreamingAgreeOnEveryCorpusFile) {
  ZIP2APNG_REQUIRE_CORPUS(corpus);
  size_t compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".png" && extension != ".apng") continue;
    const Bytes bytes = test_support::ReadWholeFile(entry.path());
    EXPECT_EQ(disagreement(bytes), "") << entry.path();
    ++compared;
  }
  EXPECT_GT(compared, 240u);
}

// Runs whose data or framing the one-call path must not take as they are.
TEST(PngInflation, RunsHandedBackToStreaming) {
  const Bytes ihdr = Ihdr(16, 8, 8, 2);
  const Bytes raw = scanlines(16 * 3, 8, 1);
  const Bytes stream = Zlib(raw);
  const Bytes tail(stream.end() - 4, stream.end());
  const Bytes body(stream.begin(), stream.end() - 4);
  Bytes badChecksum = stream;
  badChecksum.back() ^= 1;
  Bytes dictionaryFlag = stream;
  dictionaryFlag[1] |= 0x20;
  dictionaryFlag[1] =
      static_cast<uint8_t>(dictionaryFlag[1] - (dictionaryFlag[0] * 256 + dictionaryFlag[1]) % 31);
  const Bytes smallWindow = Zlib(raw, 9, Z_DEFAULT_STRATEGY, 9);
  const Bytes rowShort = Zlib(Bytes(raw.begin(), raw.end() - 1));
  const Bytes rowLong = Zlib(Concat({raw, Bytes{0}}));
  const Bytes half(stream.begin(), stream.begin() + stream.size() / 2);
  const Bytes rest(stream.begin() + stream.size() / 2, stream.end());

  const struct {
    const char* name;
    Bytes png;
  } cases[] = {
      {"whole in one chunk", pngOf(ihdr, {}, stream, stream.size())},
      {"one byte a chunk", pngOf(ihdr, {}, stream, 1)},
      {"bytes after the checksum", pngOf(ihdr, {}, Concat({stream, Bytes{1, 2, 3}}), 1000)},
      {"data in a chunk after the end",
       Png().Chunk("IHDR", ihdr).Chunk("IDAT", stream).Chunk("IDAT", {7}).End().Stream()},
      {"empty chunks between and after", Png()
                                             .Chunk("IHDR", ihdr)
                                             .Chunk("IDAT", half)
                                             .Chunk("IDAT", {})
                                             .Chunk("IDAT", rest)
                                             .Chunk("IDAT", {})
                                             .End()
                                             .Stream()},
      {"bad CRC on a data chunk",
       Png().Chunk("IHDR", ihdr).Chunk("IDAT", half).Chunk("IDAT", rest, true).End().Stream()},
      {"bad CRC on a chunk after the end",
       Png().Chunk("IHDR", ihdr).Chunk("IDAT", stream).Chunk("IDAT", {}, true).End().Stream()},
      {"chunk of another type inside the run", Png()
                                                   .Chunk("IHDR", ihdr)
                                                   .Chunk("IDAT", half)
                                                   .Chunk("tEXt", {'a', 0, 'b'})
                                                   .Chunk("IDAT", rest)
                                                   .End()
                                                   .Stream()},
      {"file ends inside the run",
       [&] {
         Bytes png = pngOf(ihdr, {}, stream, 10);
         png.resize(png.size() - 30);
         return png;
       }()},
      {"stream ends before its checksum", pngOf(ihdr, {}, body, 1000)},
      {"bad checksum", pngOf(ihdr, {}, badChecksum, 1000)},
      {"dictionary flag", pngOf(ihdr, {}, dictionaryFlag, 1000)},
      {"512-byte window", pngOf(ihdr, {}, smallWindow, 1000)},
      {"one byte short", pngOf(ihdr, {}, rowShort, 1000)},
      {"one byte over", pngOf(ihdr, {}, rowLong, 1000)},
      {"bad filter type", pngOf(ihdr, {}, Zlib([&] {
                                  Bytes r = raw;
                                  r[3 * 49] = 5;
                                  return r;
                                }()),
                                1000)},
      {"checksum alone in the last chunk",
       Png().Chunk("IHDR", ihdr).Chunk("IDAT", body).Chunk("IDAT", tail).End().Stream()},
  };
  size_t refused = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(disagreement(c.png), "") << c.name;
    refused += image::png::Decode(c.png).err ? 1 : 0;
  }
  // Both outcomes are covered.
  EXPECT_GT(refused, 3u);
  EXPECT_LT(refused, std::size(cases) - 3);
}

TEST(PngInflation, ApngFramesAgree) {
  const Bytes raw = scanlines(8 * 4, 6, 2);
  const Bytes stream = Zlib(raw);
  const auto fdat = [](uint32_t sequence, const Bytes& data) {
    return Concat({Be32(sequence), data});
  };
  const Bytes half(stream.begin(), stream.begin() + stream.size() / 2);
  const Bytes rest(stream.begin() + stream.size() / 2, stream.end());
  Bytes shortFrame = Zlib(Bytes(raw.begin(), raw.end() - 2));
  const Bytes apngs[] = {
      Png()
          .Chunk("IHDR", Ihdr(8, 6, 8, 6))
          .Chunk("acTL", Actl(2))
          .Chunk("IDAT", stream)
          .Chunk("fcTL", Fctl(0, 8, 6))
          .Chunk("fdAT", fdat(1, half))
          .Chunk("fdAT", Be32(2))
          .Chunk("fdAT", fdat(3, rest))
          .End()
          .Stream(),
      Png()
          .Chunk("IHDR", Ihdr(8, 6, 8, 6))
          .Chunk("acTL", Actl(2))
          .Chunk("IDAT", stream)
          .Chunk("fcTL", Fctl(0, 8, 6))
          .Chunk("fdAT", fdat(1, shortFrame))
          .End()
          .Stream(),
      Png()
          .Chunk("IHDR", Ihdr(8, 6, 8, 6))
          .Chunk("acTL", Actl(2))
          .Chunk("IDAT", stream)
          .Chunk("fcTL", Fctl(0, 8, 6))
          .Chunk("fdAT", fdat(1, stream))
          .Chunk("fdAT", {1, 2})
          .End()
          .Stream(),
  };
  for (const Bytes& apng : apngs) EXPECT_EQ(disagreement(apng), "");
  EXPECT_FALSE(image::png::Decode(apngs[0]).err);
}

// Every byte of a stream damaged in turn, kept wherever libdeflate still
// inflates it to the expected size, with a checksum made to match what it
// gives: zlib (the streaming path) must then take or refuse it alike.
TEST(PngInflation, DamagedStreamsThatLibdeflateInflatesAgree) {
  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  ASSERT_TRUE(inflater);
  const struct {
    const char* name;
    Bytes ihdr, plte;
    size_t inflatedBytes;
    int strategy;
  } pictures[] = {
      {"RGB8, dynamic codes", Ihdr(20, 12, 8, 2), {}, 12 * (20 * 3 + 1), Z_DEFAULT_STRATEGY},
      {"RGB8, fixed codes", Ihdr(20, 12, 8, 2), {}, 12 * (20 * 3 + 1), Z_FIXED},
      {"indexed, dynamic codes", Ihdr(40, 16, 8, 3), Bytes(256 * 3, 9), 16 * (40 + 1),
       Z_DEFAULT_STRATEGY},
  };
  size_t inflated = 0;
  for (const auto& picture : pictures) {
    const size_t rowBytes = picture.inflatedBytes / (picture.inflatedBytes == 16 * 41 ? 16 : 12);
    const Bytes raw = scanlines(rowBytes - 1, picture.inflatedBytes / rowBytes, 3);
    const Bytes stream = Zlib(raw, 9, picture.strategy, 15);
    Bytes out(picture.inflatedBytes);
    for (size_t at = 2; at + 4 < stream.size(); ++at) {
      for (const uint8_t flip : {0x01, 0x08, 0x40}) {
        Bytes damaged = stream;
        damaged[at] ^= flip;
        size_t consumed = 0, produced = 0;
        if (libdeflate_deflate_decompress_ex(inflater.get(), damaged.data() + 2, damaged.size() - 6,
                                             out.data(), out.size(), &consumed,
                                             &produced) != LIBDEFLATE_SUCCESS ||
            produced != out.size())
          continue;
        damaged.resize(2 + consumed);
        const Bytes checksum =
            Be32(static_cast<uint32_t>(adler32(1, out.data(), static_cast<uInt>(out.size()))));
        damaged.insert(damaged.end(), checksum.begin(), checksum.end());
        ++inflated;
        EXPECT_EQ(disagreement(pngOf(picture.ihdr, picture.plte, damaged, 64)), "")
            << picture.name << ": byte " << at << " ^ " << int{flip};
      }
    }
  }
  EXPECT_GT(inflated, 100u);
}

// A stream of one fixed-code block: 14 zero literals, then length symbol 286
// (which deflate reserves; zlib refuses it as an invalid literal/length code)
// at distance 1, and the end of the block, with the checksum of the 272 zero
// bytes a reader that takes 286 as length 258 would give: a 16x16 grey picture.
TEST(PngInflation, ReservedLengthSymbolIsRefusedAlike) {
  const Bytes deflated = Concat({{0x63}, Bytes(13, 0x60), {0x18, 0x03, 0x00}});
  const Bytes stream = Concat(
      {{0x78, 0x9c}, deflated, Be32(static_cast<uint32_t>(adler32(1, Bytes(272).data(), 272)))});
  const Bytes png = Png().Chunk("IHDR", Ihdr(16, 16, 8, 0)).Chunk("IDAT", stream).End().Stream();
  EXPECT_EQ(std::string(image::png::Decode(png, Inflation::StreamingOnly).err.Text()),
            "flate: corrupt input before offset 17");
  EXPECT_EQ(disagreement(png), "");
}

}  // namespace
