// The whole stream from EncodeAnimation: chunk order, sequence numbers, data
// chunk cuts, the kind choice, palette chunks and the failure rules, read back
// with a zlib-based chunk walker.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apng_writer/apng_writer.h"
#include "apng_writer/encoding_kind.h"
#include "apng_writer/messages.h"
#include "tests/support/apng_checker.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/test_pictures.h"

using namespace zip2apng;  // NOLINT(google-build-using-namespace)

namespace zip2apng::apng_test {

using image::Bounds;
using image::ChromaSubsampling;
using image::DecodedImage;
using image::PaletteColour;
using image::PixelLayout;

using namespace test_support;  // the test pictures, the stream reader and the memory sink
namespace {

using apng_writer::Animation;
using apng_writer::EncodingKind;
using Bytes = std::vector<uint8_t>;

// What one run left behind: the returned error, the chunks that could be read back, and the sink
// with its raw writes and its count of attempts.
struct Encoded {
  base::Error err;
  std::vector<Chunk> chunks;
  MemorySink sink;
};

// Frames outside the canvas are allowed, as the converter writes them: what is
// tested here is how each field is written (frame_checks_test has the checks).
constexpr apng_writer::EncodeOptions anyPlacement{.framesWithinCanvas = false};

// Runs the encoder into a fresh memory sink. writesBeforeFailure is the number of writes the sink
// takes before it fails: 0 makes the first one fail, and unset means that none does.
Encoded encode(const Animation& animation, std::optional<size_t> writesBeforeFailure = {}) {
  Encoded out{{}, {}, MemorySink({.writesBeforeFailure = writesBeforeFailure})};
  out.err = apng_writer::EncodeAnimation(out.sink, animation, anyPlacement);
  auto chunks = ReadChunks(out.sink.Bytes());
  // A stream cut off by a failing sink may end inside a chunk.
  if (!out.err) {
    EXPECT_TRUE(chunks.has_value());
  }
  // A stream the walker cannot read gives an empty list, so tests of failing sinks look at the
  // sink's writes rather than at the chunks.
  out.chunks = chunks.value_or(std::vector<Chunk>{});
  return out;
}

std::vector<std::string> typesOf(const std::vector<Chunk>& chunks) {
  std::vector<std::string> types;
  for (const Chunk& c : chunks) {
    // Only an IDAT or fdAT that directly follows its own type is left out. Two fcTL chunks in a
    // row would both be listed, so a stray control chunk cannot hide.
    if (types.empty() || types.back() != c.type || (c.type != "IDAT" && c.type != "fdAT"))
      types.push_back(c.type);
  }
  return types;  // runs of IDAT or fdAT chunks shown once
}

// The returned pointer points into `chunks` and is valid only as long as that vector is unchanged;
// null means that there are not enough chunks of the type.
const Chunk* find(const std::vector<Chunk>& chunks, const std::string& type, size_t nth = 0) {
  for (const Chunk& c : chunks) {
    // nth counts down only at chunks of the wanted type, because && skips the decrement for the
    // others: nth = 1 passes over the first match and returns the second.
    if (c.type == type && nth-- == 0) return &c;
  }
  return nullptr;
}

// Length 0, the type, and a CRC-32 over the type alone: with no data to vary, these 12 bytes are
// the same in every PNG.
const Bytes iendChunk = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// A YCbCr picture has no alpha, so streams that start with one and hold only opaque frames are
// written as 16-bit truecolour.
DecodedImage opaqueColour(int64_t w, int64_t h, uint32_t seed) {
  return RandomImage(PixelLayout::YCbCr, Bounds{0, 0, w, h}, true, seed, ChromaSubsampling::k420);
}

// A single frame gets neither acTL nor fdAT, but its fcTL is still written ahead of the IDAT.
TEST(ChunkStreamTest, OneFrameIsAStillPngWithOneFcTL) {
  Encoded e = encode(FramesOf(opaqueColour(9, 7, 1)));
  ASSERT_TRUE(test_support::Succeeded(e.err));
  EXPECT_EQ(typesOf(e.chunks), (std::vector<std::string>{"IHDR", "fcTL", "IDAT", "IEND"}));
  const Chunk* fctl = find(e.chunks, "fcTL");
  // Sequence number 0, width 9, height 7, both offsets 0, delay 0x03E8 / 0x03E8 (1000/1000),
  // dispose 0 and blend 0: five 4-byte fields, two of 2 bytes and two of 1 byte make 26.
  EXPECT_EQ(fctl->data, (Bytes{0, 0, 0, 0, 0, 0, 0, 9,    0,    0,    0,    7, 0,
                               0, 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0x03, 0xE8, 0, 0}));
  // IHDR of colour JPEG frames: 16-bit truecolour, methods 0.
  EXPECT_EQ(find(e.chunks, "IHDR")->data, (Bytes{0, 0, 0, 9, 0, 0, 0, 7, 16, 2, 0, 0, 0}));
  const Bytes bytes = e.sink.Bytes();
  EXPECT_EQ(Bytes(bytes.end() - 12, bytes.end()), iendChunk);
  // The signature in one write, then every chunk in three: header, data, trailer.
  const auto& writes = e.sink.Writes();
  // Four chunks make 1 + 3 * 4 = 13 writes. SinkFailingDuringTheSecondFrame computes its write
  // numbers from this pattern, so a change in how chunks are written has to be followed there too.
  ASSERT_EQ(writes.size(), 1 + 3 * e.chunks.size());
  EXPECT_EQ(writes[0].size(), 8u);
  for (size_t i = 0; i < e.chunks.size(); ++i) {
    // The header is length and type, 4 bytes each, and the trailer is the CRC. The data write is
    // made even when it is empty, as for IEND.
    EXPECT_EQ(writes[1 + 3 * i].size(), 8u);
    EXPECT_EQ(writes[2 + 3 * i], e.chunks[i].data);
    EXPECT_EQ(writes[3 + 3 * i].size(), 4u);
  }
}

// Gives the second frame a different value in each control field, some of them outside 32 bits, to
// show where each one lands and how it is cut.
TEST(ChunkStreamTest, TwoFramesGiveAcTLAndNumberedFdAT) {
  Animation animation = FramesOf(opaqueColour(9, 7, 1), opaqueColour(9, 7, 2));
  animation.num_plays = (uint64_t{1} << 32) + 5;  // written as its low 32 bits
  animation.frames[1].x_offset = -1;
  animation.frames[1].y_offset = (int64_t{7} << 32) + 3;
  animation.frames[1].delay_num = 3;
  animation.frames[1].delay_den = 250;
  animation.frames[1].dispose_op = 2;
  animation.frames[1].blend_op = 1;
  Encoded e = encode(animation);
  ASSERT_TRUE(test_support::Succeeded(e.err));
  EXPECT_EQ(typesOf(e.chunks),
            (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "IEND"}));
  // Two frames, then the play count: 2^32 + 5 without its high half is 5.
  EXPECT_EQ(find(e.chunks, "acTL")->data, (Bytes{0, 0, 0, 2, 0, 0, 0, 5}));
  // Sequence number 1, since the first fcTL took 0 and IDAT takes none; size 9 x 7; x offset -1 as
  // four 0xFF bytes; y offset 3, the low half of 7 * 2^32 + 3; delay 3/250; dispose 2 and blend 1.
  EXPECT_EQ(find(e.chunks, "fcTL", 1)->data,
            (Bytes{0,    0,    0,    1, 0, 0, 0, 9, 0, 0, 0,   7, 0xFF,
                   0xFF, 0xFF, 0xFF, 0, 0, 0, 3, 0, 3, 0, 250, 2, 1}));
  // fcTL and fdAT share one count: the two fcTL chunks took 0 and 1.
  EXPECT_EQ(SequenceNumberOf(*find(e.chunks, "fdAT")), 2u);
}

// Three frames, the first two of more than 32768 compressed bytes (random grey
// noise barely compresses) and the last of less: the sequence numbers run
// without gap across fcTL and fdAT, each frame's data is cut into chunks of
// exactly 32768 bytes but its last, and each frame's stream inflates to its rows.
TEST(ChunkStreamTest, ThreeFramesNumberingAndCuts) {
  std::vector<DecodedImage> images;
  // 180 rows of one filter byte and 190 samples make 180 * 191 = 34380 bytes, more than one chunk
  // of 32768 and far less than two, so this frame needs exactly two chunks.
  images.push_back(RandomImage(PixelLayout::Gray8, Bounds{0, 0, 190, 180}, true, 11));
  images.push_back(RandomImage(PixelLayout::Gray8, Bounds{0, 0, 190, 180}, true, 12));
  // 29 rows of 31 bytes make 899, which fits in one chunk.
  images.push_back(RandomImage(PixelLayout::Gray8, Bounds{0, 0, 30, 29}, true, 13));
  const Animation animation = AnimationOf(std::move(images));
  Encoded e = encode(animation);
  ASSERT_TRUE(test_support::Succeeded(e.err));
  std::vector<std::string> layout;
  uint32_t expectedNumber = 0;
  std::vector<std::vector<size_t>> chunkSizes;
  for (const Chunk& c : e.chunks) {
    if (c.type == "fcTL" || c.type == "fdAT") {
      EXPECT_EQ(SequenceNumberOf(c), expectedNumber++);
    }
    // Each fcTL opens a new group, and the data chunks after it add their sizes to that group;
    // this relies on fcTL coming before its frame's data.
    if (c.type == "fcTL") chunkSizes.emplace_back();
    if (c.type == "IDAT") chunkSizes.back().push_back(c.data.size());
    // The first 4 bytes of an fdAT are its sequence number and not part of the compressed stream.
    if (c.type == "fdAT") chunkSizes.back().push_back(c.data.size() - 4);
    layout.push_back(c.type);
  }
  EXPECT_EQ(layout, (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "IDAT", "fcTL",
                                              "fdAT", "fdAT", "fcTL", "fdAT", "IEND"}));
  ASSERT_EQ(chunkSizes.size(), 3u);
  for (const auto& sizes : chunkSizes) {
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 32768u);
    // The last chunk of a frame may be full, but it may not be empty.
    EXPECT_GE(sizes.back(), 1u);
    EXPECT_LE(sizes.back(), 32768u);
  }
  const auto streams = FrameStreams(e.chunks);
  ASSERT_EQ(streams.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const DecodedImage& image = animation.frames[i].image;
    const auto rows = Inflate(streams[i]);
    ASSERT_TRUE(rows.has_value());
    const size_t width = static_cast<size_t>(image.bounds.Width());
    // An inflated row is one filter byte followed by one byte per Gray8 sample, hence width + 1.
    ASSERT_EQ(rows->size(), (width + 1) * static_cast<size_t>(image.bounds.Height()));
    for (size_t r = 0; r < static_cast<size_t>(image.bounds.Height()); ++r) {
      // Filter type 0 leaves the samples as they are, which is why the rest of the row can be
      // compared directly with the source pixels.
      ASSERT_EQ((*rows)[r * (width + 1)], 0);
      ASSERT_EQ(0, std::memcmp(&(*rows)[r * (width + 1) + 1], image.pixels.Row(r), width));
    }
  }
}

// Every row of the kind choice, with the opacity test over later frames, and
// the IHDR bit depth and colour type each kind is written with.
TEST(ChunkStreamTest, KindChoiceTable) {
  // Two pixels of the same colour, the second with alpha 0, so nothing but the alpha can change
  // the choice of kind.
  const auto transparentStraight = [] {
    return MakeImage(PixelLayout::Rgba8Straight, 2, 1, {1, 2, 3, 255, 1, 2, 3, 0});
  };
  const auto opaque = [](PixelLayout layout) {
    return RandomImage(layout, Bounds{0, 0, 3, 2}, true, 3);
  };
  // One pixel using index 0, with a palette of n default colours; n may be 0 or above 256, because
  // the kind is chosen before the palette length is refused.
  const auto palette = [](size_t n) {
    return MakeImage(PixelLayout::Paletted, 1, 1, {0}, std::vector<PaletteColour>(n));
  };
  // IHDR bytes 8 and 9.
  struct Ihdr {
    uint8_t bitDepth, colourType;
  };
  struct Case {
    std::string name;
    std::vector<DecodedImage> frames;
    EncodingKind kind;
    Ihdr ihdr;
  };
  std::vector<Case> cases;
  // An index takes the smallest depth that can number the whole palette: 1 bit up to 2 colours, 2
  // bits up to 4, 4 bits up to 16, and 8 bits beyond. The rows stand on both sides of each limit.
  const struct {
    size_t colours;
    EncodingKind kind;
    uint8_t bitDepth;
  } paletteRows[] = {{0, EncodingKind::Indexed1, 1},   {1, EncodingKind::Indexed1, 1},
                     {2, EncodingKind::Indexed1, 1},   {3, EncodingKind::Indexed2, 2},
                     {4, EncodingKind::Indexed2, 2},   {5, EncodingKind::Indexed4, 4},
                     {16, EncodingKind::Indexed4, 4},  {17, EncodingKind::Indexed8, 8},
                     {256, EncodingKind::Indexed8, 8}, {300, EncodingKind::Indexed8, 8}};
  for (const auto& row : paletteRows) {
    std::vector<DecodedImage> frames;
    frames.push_back(palette(row.colours));
    frames.push_back(transparentStraight());  // not looked at
    cases.push_back(
        {"palette " + std::to_string(row.colours), std::move(frames), row.kind, {row.bitDepth, 3}});
  }
  // The kind for each layout of the first frame, once with opaque frames only and once with a
  // transparent pixel in the last frame. The grey rows repeat the same kind, since alpha in a
  // later frame does not change a grey stream. Colour type 0 is grey, 2 truecolour and 6
  // truecolour with alpha.
  const struct {
    PixelLayout layout;
    EncodingKind opaque;
    Ihdr opaqueIhdr;
    EncodingKind withAlpha;
    Ihdr withAlphaIhdr;
  } layoutRows[] = {
      {PixelLayout::Gray8, EncodingKind::Greyscale8, {8, 0}, EncodingKind::Greyscale8, {8, 0}},
      {PixelLayout::Gray16, EncodingKind::Greyscale16, {16, 0}, EncodingKind::Greyscale16, {16, 0}},
      {PixelLayout::Rgba8Premul,
       EncodingKind::Truecolour8,
       {8, 2},
       EncodingKind::TruecolourAlpha8,
       {8, 6}},
      {PixelLayout::Rgba8Straight,
       EncodingKind::Truecolour8,
       {8, 2},
       EncodingKind::TruecolourAlpha8,
       {8, 6}},
      {PixelLayout::Rgba16Premul,
       EncodingKind::Truecolour16,
       {16, 2},
       EncodingKind::TruecolourAlpha16,
       {16, 6}},
      {PixelLayout::Rgba16Straight,
       EncodingKind::Truecolour16,
       {16, 2},
       EncodingKind::TruecolourAlpha16,
       {16, 6}},
      {PixelLayout::YCbCr,
       EncodingKind::Truecolour16,
       {16, 2},
       EncodingKind::TruecolourAlpha16,
       {16, 6}},
      {PixelLayout::Cmyk,
       EncodingKind::Truecolour16,
       {16, 2},
       EncodingKind::TruecolourAlpha16,
       {16, 6}},
  };
  for (const auto& row : layoutRows) {
    const std::string name = "layout " + std::to_string(static_cast<int>(row.layout));
    std::vector<DecodedImage> allOpaque;
    allOpaque.push_back(opaque(row.layout));
    // The later frames have layouts with room for alpha, but no transparent pixel, so it is the
    // pixels that must count and not the layout.
    allOpaque.push_back(opaque(PixelLayout::Rgba16Straight));
    allOpaque.push_back(opaque(PixelLayout::Paletted));
    cases.push_back({name + " all opaque", std::move(allOpaque), row.opaque, row.opaqueIhdr});
    std::vector<DecodedImage> lastTransparent;
    lastTransparent.push_back(opaque(row.layout));
    // An opaque frame stands in between, so the search for transparency has to go on past it to
    // the last frame.
    lastTransparent.push_back(opaque(PixelLayout::Gray8));
    lastTransparent.push_back(transparentStraight());
    cases.push_back({name + " last frame transparent", std::move(lastTransparent), row.withAlpha,
                     row.withAlphaIhdr});
  }
  {
    std::vector<DecodedImage> frames;
    frames.push_back(RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 4, 4}, true, 5));
    frames.push_back(RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 4, 4}, true, 6));
    // Byte 4 * 3 + 3 = 15 of row 3 is the alpha of the very last pixel, so a scan that stops
    // early, or that takes 254 for opaque, fails here.
    frames.back().pixels.Row(3)[4 * 3 + 3] = 254;
    cases.push_back({"one pixel of alpha 254 in a later frame",
                     std::move(frames),
                     EncodingKind::TruecolourAlpha8,
                     {8, 6}});
  }
  {
    std::vector<DecodedImage> frames;
    // The first frame cannot hold alpha itself; the second frame alone turns the stream into one
    // with an alpha channel, still at the 16 bits of the first.
    frames.push_back(opaque(PixelLayout::YCbCr));
    frames.push_back(transparentStraight());
    cases.push_back({"YCbCr then a transparent pixel",
                     std::move(frames),
                     EncodingKind::TruecolourAlpha16,
                     {16, 6}});
  }
  {
    // A transparent palette colour that no pixel uses does not count.
    std::vector<DecodedImage> frames;
    frames.push_back(opaque(PixelLayout::Cmyk));
    frames.push_back(MakeImage(PixelLayout::Paletted, 2, 1, {0, 0},
                               {{1, 2, 3, 255, false}, {0, 0, 0, 0, true}}));
    cases.push_back({"unused transparent palette colour",
                     std::move(frames),
                     EncodingKind::Truecolour16,
                     {16, 2}});
  }
  // Taken by non-const reference, because the frames are moved out of each case into its
  // animation.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Animation animation = AnimationOf(std::move(c.frames));
    // The choice is checked on all the frames, before an indexed animation is cut down to its
    // first frame.
    EXPECT_EQ(apng_writer::ChooseEncodingKind(animation), c.kind);
    // The IHDR of a whole stream. An indexed stream cannot carry the later
    // frames, so it gets the first alone; IHDR comes before a palette is refused.
    const bool indexed = animation.frames[0].image.layout == PixelLayout::Paletted;
    if (indexed) animation.frames.resize(1);
    Encoded e = encode(animation);
    // Palettes of 0 and 300 colours are refused after the IHDR, so success is required only of
    // streams that are not indexed.
    if (!indexed) {
      ASSERT_TRUE(test_support::Succeeded(e.err));
    }
    const Chunk* ihdr = find(e.chunks, "IHDR");
    ASSERT_NE(ihdr, nullptr);
    // Bytes 0 to 7 are width and height; from byte 8 come the bit depth, the colour type and the
    // compression, filter and interlace methods, the last three all 0.
    EXPECT_EQ(Bytes(ihdr->data.begin() + 8, ihdr->data.end()),
              (Bytes{c.ihdr.bitDepth, c.ihdr.colourType, 0, 0, 0}));
    if (!indexed) {
      // The paletted frame at the end of each all-opaque case must not bring a palette into a grey
      // or truecolour stream.
      EXPECT_EQ(find(e.chunks, "PLTE"), nullptr);
      EXPECT_EQ(find(e.chunks, "tRNS"), nullptr);
    }
  }
}

// A one-frame paletted animation of a 2 x 2 picture over `palette`, the
// chunks that carry its palette and its depth.
TEST(ChunkStreamTest, PaletteChunks) {
  const struct {
    const char* name;
    std::vector<PaletteColour> palette;
    EncodingKind kind;
    Bytes plte;
    Bytes trns;  // no tRNS chunk when empty
  } cases[] = {
      {"opaque colours, no tRNS",
       {{10, 20, 30, 255, false}, {40, 50, 60, 255, false}, {70, 80, 90, 255, false}},
       EncodingKind::Indexed2,
       {10, 20, 30, 40, 50, 60, 70, 80, 90},
       {}},
      {"tRNS ends at the last colour that is not opaque",
       {{1, 1, 1, 255, false}, {2, 2, 2, 0, true}, {3, 3, 3, 255, false}, {4, 4, 4, 255, true}},
       EncodingKind::Indexed2,
       {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4},
       {255, 0}},
      // A straight colour passes unchanged, even fully transparent; a
      // premultiplied one is made straight: 100 at alpha 128 becomes 199.
      {"straight and premultiplied colours",
       {{200, 100, 50, 0, true}, {100, 50, 128, 128, false}},
       EncodingKind::Indexed1,
       {200, 100, 50, 199, 99, 255},
       {0, 128}},
      {"17 colours give 8 bits even when the pixels use only 0 and 1",
       std::vector<PaletteColour>(17, PaletteColour{}),
       EncodingKind::Indexed8,
       Bytes(51, 0),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Animation animation =
        FramesOf(MakeImage(PixelLayout::Paletted, 2, 2, {0, 1, 1, 0}, c.palette));
    EXPECT_EQ(apng_writer::ChooseEncodingKind(animation), c.kind);
    Encoded e = encode(animation);
    ASSERT_TRUE(test_support::Succeeded(e.err)) << e.err.Text();
    std::vector<std::string> types = {"IHDR", "PLTE", "tRNS", "fcTL", "IDAT", "IEND"};
    if (c.trns.empty()) types.erase(types.begin() + 2);
    EXPECT_EQ(typesOf(e.chunks), types);
    const Bytes& ihdr = find(e.chunks, "IHDR")->data;
    EXPECT_EQ(ihdr[8], c.kind == EncodingKind::Indexed1   ? 1
                       : c.kind == EncodingKind::Indexed2 ? 2
                                                          : 8);
    EXPECT_EQ(ihdr[9], 3);
    EXPECT_EQ(find(e.chunks, "PLTE")->data, c.plte);
    if (!c.trns.empty()) {
      EXPECT_EQ(find(e.chunks, "tRNS")->data, c.trns);
    }
  }
}

TEST(ChunkStreamTest, BadPaletteLengthEndsAfterIHDR) {
  // The lengths just outside the valid range of 1 to 256 colours.
  for (size_t colours : {size_t{0}, size_t{257}}) {
    const Animation animation = FramesOf(
        MakeImage(PixelLayout::Paletted, 2, 1, {0, 0}, std::vector<PaletteColour>(colours)),
        MakeImage(PixelLayout::Paletted, 2, 1, {0, 0}, std::vector<PaletteColour>(colours)));
    Encoded e = encode(animation);
    EXPECT_EQ(e.err.Text(), "apng: invalid format: bad palette length: " + std::to_string(colours));
    // The palette is checked when the IHDR is already out, and nothing follows the refusal:
    // neither the acTL that two frames call for nor an IEND.
    EXPECT_EQ(typesOf(e.chunks), (std::vector<std::string>{"IHDR"}));
    // It takes the place of an earlier failure: here the signature's own.
    Encoded failed = encode(animation, 0);
    EXPECT_EQ(failed.err.Text(),
              "apng: invalid format: bad palette length: " + std::to_string(colours));
    // Only the signature was tried. The run still went on to the palette check, but no chunk
    // reached the sink after the failed write.
    EXPECT_EQ(failed.sink.Attempts(), 1u);
  }
}

TEST(ChunkStreamTest, FirstFrameSizeOutOfRangeWritesNothing) {
  // Bounds hold the smaller corner and then the larger one, so {4, 0, 1, 2} is 1 - 4 = -3 wide.
  // The last case is 2^32 wide, one more than a 32-bit width field can hold.
  const struct {
    Bounds bounds;
    std::string text;
  } cases[] = {
      {{0, 0, 0, 5}, "apng: invalid format: invalid image size: 0x5"},
      {{0, 0, 5, 0}, "apng: invalid format: invalid image size: 5x0"},
      {{4, 0, 1, 2}, "apng: invalid format: invalid image size: -3x2"},
      {{0, 0, int64_t{1} << 32, 1}, "apng: invalid format: invalid image size: 4294967296x1"},
  };
  for (const auto& c : cases) {
    DecodedImage image;
    // The pixels are left unallocated: the size has to be refused before anything looks at them.
    image.bounds = c.bounds;
    Encoded e = encode(FramesOf(std::move(image)));
    EXPECT_EQ(e.err.Text(), c.text);
    EXPECT_EQ(e.sink.Attempts(), 0u);
  }
}

TEST(ChunkStreamTest, AnimationWithoutFramesWritesNothing) {
  Encoded e = encode(Animation{});
  EXPECT_EQ(e.err, apng_writer::ErrNoFrames);
  EXPECT_EQ(e.err.Text(), "apng: invalid format: animation has no frames");
  // Attempts counts failed writes too, so 0 means that the sink was not called even for the
  // signature.
  EXPECT_EQ(e.sink.Attempts(), 0u);
}

// Frames an indexed stream cannot carry are refused before the first write;
// a larger palette is fine while the indices fit the stream's depth.
TEST(ChunkStreamTest, IndexedStreamRefusesFramesItCannotCarry) {
  const std::vector<PaletteColour> three(3);
  struct {
    const char* name;
    DecodedImage second;  // moved into the animation
    std::string error;    // empty: written, the second frame's rows `rows`
    Bytes rows;
  } cases[] = {
      {"an RGB frame",
       opaqueColour(2, 1, 1),
       "apng: unsupported feature: frame 1 of an indexed stream is not paletted",
       {}},
      {"an index past the stream's depth",
       MakeImage(PixelLayout::Paletted, 2, 1, {1, 7}, std::vector<PaletteColour>(8)),
       "apng: unsupported feature: frame 1 has palette index 7, which does not fit the "
       "stream's 2-bit depth",
       {}},
      {"a larger palette, indices within the depth",
       MakeImage(PixelLayout::Paletted, 2, 1, {1, 3}, std::vector<PaletteColour>(8)), "",
       Bytes{0, 0x70}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encoded e = encode(
        FramesOf(MakeImage(PixelLayout::Paletted, 2, 1, {0, 2}, three), std::move(c.second)));
    EXPECT_EQ(e.err.Text(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(Inflate(FrameStreams(e.chunks)[1]), c.rows);
    } else {
      EXPECT_EQ(e.sink.Attempts(), 0u);
    }
  }
}

TEST(ChunkStreamTest, LaterPalettedFrameKeepsItsIndices) {
  // 20 colours give an 8-bit stream, in which index 199 of the second frame fits.
  const std::vector<PaletteColour> first(20, PaletteColour{1, 2, 3, 255, false});
  const std::vector<PaletteColour> other(200, PaletteColour{9, 9, 9, 0, true});
  Encoded e = encode(FramesOf(MakeImage(PixelLayout::Paletted, 3, 1, {0, 1, 2}, first),
                              MakeImage(PixelLayout::Paletted, 3, 1, {199, 5, 100}, other)));
  ASSERT_TRUE(test_support::Succeeded(e.err));
  // Only the first frame's palette is written: 20 colours of 3 bytes.
  EXPECT_EQ(find(e.chunks, "PLTE")->data.size(), 60u);
  // The indices go out as they are, after the filter byte; they are not matched to the colours of
  // the first palette.
  EXPECT_EQ(Inflate(FrameStreams(e.chunks)[1]), (Bytes{0, 199, 5, 100}));
}

// Later frames that are larger, smaller or empty in one direction keep their own size in fcTL,
// while the IHDR takes the size of the first frame.
TEST(ChunkStreamTest, LaterFramesOfOtherSizes) {
  Encoded e = encode(FramesOf(opaqueColour(4, 4, 1), opaqueColour(10, 7, 2),
                              MakeImage(PixelLayout::Gray8, 0, 3),
                              MakeImage(PixelLayout::Cmyk, 6, 0), opaqueColour(3, 2, 3)));
  ASSERT_TRUE(test_support::Succeeded(e.err)) << e.err.Text();
  EXPECT_EQ(Bytes(find(e.chunks, "IHDR")->data.begin(), find(e.chunks, "IHDR")->data.begin() + 8),
            (Bytes{0, 0, 0, 4, 0, 0, 0, 4}));
  // Truecolour16 takes 6 bytes a pixel: 10 x 7 gives 7 * (1 + 60) = 427. With width 0 the three
  // filter bytes remain, and with height 0 nothing does.
  const struct {
    uint32_t width, height;
    size_t inflatedBytes;  // H x (1 + 6 W) in Truecolour16
  } expected[] = {{4, 4, 100}, {10, 7, 427}, {0, 3, 3}, {6, 0, 0}, {3, 2, 38}};
  const auto streams = FrameStreams(e.chunks);
  ASSERT_EQ(streams.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const Chunk* fctl = find(e.chunks, "fcTL", i);
    // Width and height follow the 4-byte sequence number in fcTL.
    EXPECT_EQ(Load32(&fctl->data[4]), expected[i].width) << i;
    EXPECT_EQ(Load32(&fctl->data[8]), expected[i].height) << i;
    const auto rows = Inflate(streams[i]);
    ASSERT_TRUE(rows.has_value()) << i;
    EXPECT_EQ(rows->size(), expected[i].inflatedBytes) << i;
  }
  // A frame without rows still has its data chunk, ending in the Adler-32 of nothing.
  EXPECT_EQ(Bytes(streams[3].end() - 4, streams[3].end()), (Bytes{0, 0, 0, 1}));
}

TEST(ChunkStreamTest, SinkFailingOnItsFirstWrite) {
  Encoded e = encode(FramesOf(opaqueColour(4, 4, 1), opaqueColour(4, 4, 2)), 0);
  EXPECT_EQ(e.err, ErrSinkWrite);
  // After the signature fails, the sink is not called again for any chunk.
  EXPECT_EQ(e.sink.Attempts(), 1u);
}

// A sink failing at any write of the second frame: the stream stops right
// there, without IEND, and that failure is returned.
TEST(ChunkStreamTest, SinkFailingDuringTheSecondFrame) {
  const Animation animation =
      FramesOf(RandomImage(PixelLayout::Gray8, Bounds{0, 0, 200, 200}, true, 1),
               RandomImage(PixelLayout::Gray8, Bounds{0, 0, 200, 200}, true, 2));
  // An undisturbed run supplies the chunk positions and the writes that the failing runs are
  // compared with.
  Encoded whole = encode(animation);
  ASSERT_TRUE(test_support::Succeeded(whole.err));
  // Chunk i is writes 2 + 3i .. 4 + 3i (1-based); the second fcTL starts frame 1.
  size_t secondFctl = 0;
  for (size_t i = 0, seen = 0; i < whole.chunks.size(); ++i) {
    // seen goes up only at fcTL chunks, as && skips it elsewhere, so the test is true at the
    // second fcTL alone.
    if (whole.chunks[i].type == "fcTL" && seen++ == 1) secondFctl = i;
  }
  // Still 0 would mean that no second fcTL was found, because chunk 0 is the IHDR.
  ASSERT_GT(secondFctl, 0u);
  // Write 1 is the signature. With IHDR, acTL, fcTL and two IDAT chunks in front, the second fcTL
  // is chunk 5 and starts at write 2 + 15 = 17.
  const size_t firstWrite = 2 + 3 * secondFctl;
  const size_t iendWrite = 2 + 3 * (whole.chunks.size() - 1);
  // Stops short of the IEND's own writes, so each failure falls inside the second frame.
  for (size_t failAt = firstWrite; failAt < iendWrite; ++failAt) {
    SCOPED_TRACE(failAt);
    // failAt counts from 1, so failAt - 1 writes succeed and the next one fails.
    Encoded e = encode(animation, failAt - 1);
    EXPECT_EQ(e.err, ErrSinkWrite);
    EXPECT_EQ(e.sink.Attempts(), failAt);
    const auto& writes = whole.sink.Writes();
    // What the sink took must be exactly the first failAt - 1 writes of the undisturbed run, which
    // rules out a closing IEND as well as a changed order.
    EXPECT_EQ(e.sink.Writes(),
              std::vector<std::vector<uint8_t>>(writes.begin(), writes.begin() + failAt - 1));
  }
}

// A later frame whose pixels were never allocated is refused before anything
// is written, where it was once read out of bounds after the first frame.
TEST(ChunkStreamTest, LaterFrameWithoutItsPixelsIsRefusedBeforeWriting) {
  // Starts from an empty picture and then enlarges only its bounds and stride: 1048576 x 4 rows
  // would need 4194304 bytes, while the plane holds none.
  DecodedImage huge = MakeImage(PixelLayout::Gray8, 0, 0);
  huge.bounds = Bounds{0, 0, int64_t{1} << 20, 4};
  huge.pixels.stride = size_t{1} << 20;
  Encoded e = encode(FramesOf(MakeImage(PixelLayout::Gray8, 2, 2), std::move(huge)));
  EXPECT_EQ(e.err.Text(),
            "apng: invalid format: frame 1: its pixel plane holds 0 bytes, fewer "
            "than its stride 1048576 x 4 rows");
  // The first frame is valid, yet not even the signature is written: the planes of later frames
  // are checked before output starts.
  EXPECT_EQ(e.sink.Attempts(), 0u);
}

}  // namespace
}  // namespace zip2apng::apng_test
