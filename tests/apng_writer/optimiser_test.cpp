// The optimising choices (colour reduction, differencing, merging) judged by
// what a player shows: every stream is composed by the tests' own composer
// (zlib and the APNG rules, nothing of the writer) and, where Pillow is
// there, by Pillow, and each shown frame compared with the frame as the
// default stream shows it, merged frames by their summed time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "apng_writer/apng_writer.h"
#include "apng_writer/differencing.h"
#include "base/byte_order.h"
#include "tests/support/apng_checker.h"
#include "tests/support/apng_composer.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tests/support/test_pictures.h"

namespace zip2apng::apng_test {
namespace {

using apng_writer::Animation;
using apng_writer::AnimationFrame;
using apng_writer::BlendChoice;
using apng_writer::EncodeOptions;
using image::DecodedImage;
using image::PixelLayout;
using test_support::ComposeApng;
using test_support::ComposedStream;
using test_support::MemorySink;

// What the four bytes mean depends on the layout painted: straight or premultiplied colour for the
// RGBA layouts, but a palette index or a luma value in r alone for the paletted and YCbCr ones,
// which ignore the rest.
struct Rgba {
  uint8_t r, g, b, a;
};
using Painter = std::function<Rgba(int x, int y, int t)>;

// Even, so that chroma planes at 4:2:0 are exactly half as wide and high. The scenes' coordinates
// and the rectangles expected below are worked out for 24.
constexpr int side = 24;

// The far edges are excluded: a size of 3 at 10 covers 10, 11 and 12.
bool inside(int x, int y, int x0, int y0, int size) {
  return x >= x0 && x < x0 + size && y >= y0 && y < y0 + size;
}

DecodedImage paint(PixelLayout layout, const Painter& painter, int t) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const Rgba c = painter(x, y, t);
      if (layout == PixelLayout::Rgba16Straight) {
        // The high byte is the painted one; the low byte repeats it unless the
        // painter's red is odd, which makes that sample need 16 bits.
        for (const uint8_t v : {c.r, c.g, c.b, c.a}) {
          bytes.push_back(v);
          // A repeated byte is what widening 8 bits to 16 gives, so 200 becomes 0xC8C8 and can be
          // narrowed without loss, while a red of 1 becomes 0x0154 and cannot. The test is on the
          // value, so another channel equal to an odd red changes with it.
          bytes.push_back(c.r % 2 == 1 && v == c.r ? static_cast<uint8_t>(v ^ 0x55) : v);
        }
      } else {
        bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
      }
    }
  }
  return test_support::MakeImage(layout, side, side, bytes);
}

// A few colours in a palette; the painter's red picks the entry.
DecodedImage paintIndices(const Painter& painter, int t) {
  std::vector<uint8_t> indices;
  for (int y = 0; y < side; ++y) {
    // The red must stay below 20, the size of the palette made next.
    for (int x = 0; x < side; ++x) indices.push_back(painter(x, y, t).r);
  }
  std::vector<image::PaletteColour> palette;
  palette.reserve(20);
  // Entry 0 alone is transparent. No channel wraps: the last entry, 19, is 228, 84, 95.
  for (int i = 0; i < 20; ++i) {
    palette.push_back({static_cast<uint8_t>(i * 12), static_cast<uint8_t>(255 - i * 9),
                       static_cast<uint8_t>(i * 5), static_cast<uint8_t>(i == 0 ? 0 : 255), true});
  }
  return test_support::MakeImage(PixelLayout::Paletted, side, side, indices, palette);
}

// A frame of luma and chroma planes at 4:2:0 whose luma is the painter's red.
DecodedImage paintYCbCr(const Painter& painter, int t) {
  std::vector<uint8_t> luma;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) luma.push_back(painter(x, y, t).r);
  }
  // 12 x 12 = 144 samples in each chroma plane. They hold one constant value, so frames differ in
  // luma alone.
  const size_t chroma = (side / 2) * (side / 2);
  return test_support::MakeYCbCr(image::ChromaSubsampling::k420, {0, 0, side, side}, luma,
                                 std::vector<uint8_t>(chroma, 100),
                                 std::vector<uint8_t>(chroma, 160));
}

// The painter must depend on nothing but x, y and t, because a step listed twice has to give two
// identical frames.
struct Scene {
  const char* name;
  PixelLayout layout;
  Painter painter;
  // The picture shown at each step: repeats give runs of identical frames.
  std::vector<int> steps;
};

// Counts 0 to frames - 1, so that each step is painted once.
std::vector<int> upTo(int frames) {
  std::vector<int> steps(static_cast<size_t>(frames));
  for (int t = 0; t < frames; ++t) steps[static_cast<size_t>(t)] = t;
  return steps;
}

// Built once and returned by reference, so iterators from separate calls belong to the same vector
// and can be compared. Tests find scenes by name, and one takes index 1 as the pixel art, so the
// order matters too.
const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {"sprite_on_transparent", PixelLayout::Rgba8Straight,
       [](int x, int y, int t) {
         // The large sprite is tested first and so lies on top; the two overlap only at the last
         // step, where rows 13 and 14 belong to both. Its blue follows x from 2 to 22, which gives
         // 21 colours over the scene.
         if (inside(x, y, 2 + 3 * t, 4 + t, 6))
           return Rgba{200, 40, static_cast<uint8_t>(x * 9), 255};
         if (inside(x, y, 18, 18 - t, 3)) return Rgba{10, 10, 250, 128};
         return Rgba{0, 0, 0, 0};
       },
       upTo(6)},
      {"pixel_art", PixelLayout::Rgba8Straight,
       [](int x, int y, int t) {
         // Three colours in all, the sprite's and the two of the 4 x 4 tiles, so 2 bits an index
         // suffice.
         if (inside(x, y, 3 + 2 * t, 6, 5)) return Rgba{255, 200, 0, 255};
         return (x / 4 + y / 4) % 2 == 0 ? Rgba{30, 90, 30, 255} : Rgba{60, 140, 60, 255};
       },
       upTo(7)},
      {"blinking_spot_on_gradient", PixelLayout::Rgba8Straight,
       [](int x, int y, int t) {
         if (t % 2 == 1 && inside(x, y, 10, 10, 3)) return Rgba{255, 255, 255, 255};
         // Red and green together are different for each of the 576 pixels, too many colours for a
         // palette of 256. Blue wraps past 255 in the cast, which does no harm.
         return Rgba{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 10),
                     static_cast<uint8_t>(x * y), 255};
       },
       upTo(6)},
      {"grey_moving_bar", PixelLayout::Rgba8Premul,
       [](int x, int y, int t) {
         // The background reaches at most 23 * 7 + 23 * 3 = 230, so the bar's 255 always stands
         // out. Alpha is 255, where premultiplied and straight colour are the same.
         const auto v = static_cast<uint8_t>(x == 4 + 2 * t ? 255 : x * 7 + y * 3);
         return Rgba{v, v, v, 255};
       },
       upTo(5)},
      {"runs_of_identical_frames",
       PixelLayout::Rgba8Straight,
       [](int x, int y, int t) {
         // The steps below hold runs of 3, 2, 1 and 2 equal pictures, so merging has to leave 4
         // frames of the 8.
         if (inside(x, y, 4 * t, 8, 5)) return Rgba{250, 0, 0, 255};
         return Rgba{0, 0, 0, 0};
       },
       {0, 0, 0, 1, 1, 2, 3, 3}},
      {"deep_samples", PixelLayout::Rgba16Straight,
       [](int x, int y, int t) {
         // Red is 1 at steps 1 and 3 only, and just those blocks hold samples that need 16 bits;
         // the background's red of 20 is even. Two frames of five thus keep the whole stream deep.
         if (inside(x, y, 2 * t, 2 * t, 4)) return Rgba{static_cast<uint8_t>(t % 2), 50, 60, 255};
         return Rgba{20, static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 9), 255};
       },
       upTo(5)},
      {"deep_samples_of_repeated_bytes", PixelLayout::Rgba16Straight,
       [](int x, int y, int t) {
         // Both reds, 200 and 20, are even, so every low byte repeats the high one and the scene
         // fits 8 bits. The block starts at row 3, just below the transparent rows, which are what
         // call for alpha.
         if (inside(x, y, 2 * t, 3, 4)) return Rgba{200, 50, 60, 255};
         return Rgba{20, static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 9),
                     static_cast<uint8_t>(y < 3 ? 0 : 255)};
       },
       upTo(5)},
      {"ycbcr_moving_block",
       PixelLayout::YCbCr,
       [](int x, int y, int t) {
         // The background's luma is at most 23 * 4 + 23 = 115, well apart from the block's 240.
         return Rgba{static_cast<uint8_t>(inside(x, y, 4 * t, 6, 6) ? 240 : x * 4 + y), 0, 0, 0};
       },
       {0, 1, 1, 2, 3, 4}},
      {"paletted_sprite", PixelLayout::Paletted,
       [](int x, int y, int t) {
         // The sprite uses entries 5 to 7 and stays in rows 2 to 8, over the transparent upper
         // half; the lower half uses 1 to 4. With entry 0 that makes 8 of the palette's 20
         // entries.
         if (inside(x, y, 1 + 3 * t, 2, 7))
           return Rgba{static_cast<uint8_t>(5 + (x + y) % 3), 0, 0, 0};
         return Rgba{static_cast<uint8_t>(y < 12 ? 0 : 1 + x % 4), 0, 0, 0};
       },
       upTo(6)},
  };
  return all;
}

Animation animationOf(const Scene& scene) {
  Animation animation;
  for (size_t i = 0; i < scene.steps.size(); ++i) {
    const int t = scene.steps[i];
    DecodedImage image = scene.layout == PixelLayout::Paletted ? paintIndices(scene.painter, t)
                         : scene.layout == PixelLayout::YCbCr
                             ? paintYCbCr(scene.painter, t)
                             : paint(scene.layout, scene.painter, t);
    AnimationFrame frame = test_support::Frame(std::move(image));
    // The delay follows the position i, not the step, so identical frames have unlike delays and
    // merging must add unlike fractions: 1/10, 2/100 and 3/10 for the first three.
    frame.delay_num = static_cast<uint16_t>(1 + i % 3);
    frame.delay_den = i % 2 == 0 ? 10 : 0;  // 0 reads as 100
    animation.frames.push_back(std::move(frame));
  }
  return animation;
}

// A failed encoding is recorded but does not stop the caller, which goes on with whatever bytes
// reached the sink. Empty options give the plain stream that the others are measured against.
std::vector<uint8_t> encode(const Animation& animation, const EncodeOptions& options) {
  MemorySink sink;
  EXPECT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(sink, animation, options)));
  return sink.Bytes();
}

// The first pixel at which two shown frames differ, or "".
std::string firstDifference(const std::vector<uint16_t>& expected,
                            const std::vector<uint16_t>& shown) {
  // Checked first, because the loop indexes both vectors by the length of one.
  if (expected.size() != shown.size()) return "sizes differ";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != shown[i]) {
      // Four samples make a pixel, so index 9 is reported as pixel 2, sample 1, its green.
      return "pixel " + std::to_string(i / 4) + " sample " + std::to_string(i % 4) + ": " +
             std::to_string(shown[i]) + " where " + std::to_string(expected[i]);
    }
  }
  return "";
}

// Every frame of `expected` is shown by `shown`, in order, each frame of
// `shown` standing for a run of equal ones whose times it sums.
void expectSameShow(const ComposedStream& expected, const ComposedStream& shown) {
  ASSERT_EQ(expected.fault, "");
  ASSERT_EQ(shown.fault, "");
  size_t i = 0;
  for (size_t j = 0; j < shown.frames.size(); ++j) {
    double seconds = 0;
    // A shown frame takes at least one expected frame and goes on taking them until their times
    // add up to its own. Merged frames of 0.1, 0.02 and 0.3 s are matched by one of 0.42 s. The
    // tolerance absorbs rounding in the sums and is far below the shortest delay used, 0.01 s.
    do {
      // Keeps the index in range when the optimised stream shows more than there is to show.
      ASSERT_LT(i, expected.frames.size()) << "more shown frames than frames";
      EXPECT_EQ(firstDifference(expected.frames[i].rgba, shown.frames[j].rgba), "")
          << "frame " << i << " as shown frame " << j;
      seconds += expected.frames[i].seconds;
      ++i;
    } while (i < expected.frames.size() && seconds < shown.frames[j].seconds - 1e-9);
    EXPECT_NEAR(seconds, shown.frames[j].seconds, 1e-9) << "shown frame " << j;
  }
  // Catches frames missing at the end, which the loop over the shown ones would not notice.
  EXPECT_EQ(i, expected.frames.size());
}

struct Choice {
  const char* name;
  EncodeOptions options;
};

// Each optimisation is tried alone before they are combined, so a failure can be traced to one of
// them. The combined choice is repeated on 4 threads, where the same show is expected.
const std::vector<Choice>& choices() {
  using apng_writer::Optimisation;
  static const std::vector<Choice> all = {
      {"reduction", {.optimisation = {.reduceColours = true}}},
      {"differencing", {.optimisation = {.differencing = true}}},
      {"differencing_over_where_possible",
       {.optimisation = {.differencing = true, .blend = BlendChoice::OverWherePossible}}},
      {"differencing_source_only",
       {.optimisation = {.differencing = true, .blend = BlendChoice::SourceOnly}}},
      {"merging", {.optimisation = {.mergeIdentical = true}}},
      {"all",
       {.optimisation = {.reduceColours = true, .differencing = true, .mergeIdentical = true}}},
      {"all_on_threads",
       {.threads = 4,
        .optimisation = {.reduceColours = true, .differencing = true, .mergeIdentical = true}}},
      {"level_1", {.optimisation = apng_writer::OptimisationOfLevel(1)}},
      {"level_3_on_threads", {.threads = 3, .optimisation = apng_writer::OptimisationOfLevel(3)}},
  };
  return all;
}

TEST(OptimiserTest, EveryShownFrameIsTheDefaultStreamsFrame) {
  for (const Scene& scene : scenes()) {
    const Animation animation = animationOf(scene);
    const std::vector<uint8_t> plain = encode(animation, {});
    // Composed once a scene and reused for every choice. Being a product of the default encoding,
    // it shows that the choices agree with that stream, not that the stream itself is right.
    const ComposedStream expected = ComposeApng(plain);
    for (const Choice& choice : choices()) {
      SCOPED_TRACE(std::string(scene.name) + " with " + choice.name);
      const std::vector<uint8_t> bytes = encode(animation, choice.options);
      const test_support::ApngCheck check = test_support::CheckApngStream(bytes);
      EXPECT_EQ(check.fault, "");
      expectSameShow(expected, ComposeApng(bytes));
      // These scenes change little from frame to frame.
      if (choice.options.optimisation.differencing) {
        EXPECT_LT(bytes.size(), plain.size());
      }
    }
  }
}

TEST(OptimiserTest, ReductionChoosesTheSmallestKindThatHoldsEveryPixel) {
  struct Case {
    const char* scene;
    uint8_t colourType, bitDepth;
  };
  // The depth follows the colours in use: the sprites have 21 + 1 and transparency, 23, which is
  // more than 4 bits can index, so 8; the pixel art's 3 take 2 bits; the paletted scene's 8 used
  // entries take 4, where all 20 would need 8. The grey bar needs no palette, as grey samples hold
  // it directly.
  const Case cases[] = {
      {"sprite_on_transparent", 3, 8},
      {"pixel_art", 3, 2},
      {"blinking_spot_on_gradient", 2, 8},
      {"grey_moving_bar", 0, 8},
      {"deep_samples", 2, 16},
      {"deep_samples_of_repeated_bytes", 6, 8},
      {"paletted_sprite", 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    const auto scene = std::find_if(scenes().begin(), scenes().end(), [&c](const Scene& s) {
      return std::string(s.name) == c.scene;
    });
    // A misspelt scene name has to stop here, before the iterator is dereferenced.
    ASSERT_NE(scene, scenes().end());
    const ComposedStream shown =
        ComposeApng(encode(animationOf(*scene), {.optimisation = {.reduceColours = true}}));
    EXPECT_EQ(shown.colourType, c.colourType);
    EXPECT_EQ(shown.bitDepth, c.bitDepth);
  }
}

// The fcTL fields of a stream: per frame its size, offsets, dispose and blend.
std::vector<std::vector<uint32_t>> frameControls(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint32_t>> controls;
  const std::optional<std::vector<test_support::Chunk>> chunks = test_support::ReadChunks(bytes);
  // An unreadable stream gives an empty list, so callers assert the count before they index it.
  if (!chunks) return controls;
  for (const test_support::Chunk& chunk : *chunks) {
    if (chunk.type != "fcTL") continue;
    // The data starts with a 4-byte sequence number, which is skipped, as are the delays at 20 to
    // 23. An entry therefore holds width, height, x, y, dispose and blend at 0 to 5, the order the
    // tests index by.
    const uint8_t* d = chunk.data.data();
    controls.push_back({test_support::Load32(d + 4), test_support::Load32(d + 8),
                        test_support::Load32(d + 12), test_support::Load32(d + 16), d[24], d[25]});
  }
  return controls;
}

// An opaque animation keeps an alpha channel for differencing only where
// enough of each changed rectangle equals the frame before, and those still
// pixels would cost the stream: a still field of one colour costs next to
// nothing either way.
TEST(OptimiserTest, AnOpaqueAnimationKeepsAlphaWhereTheChangedRectanglesHoldStillPixels) {
  struct Case {
    const char* name;
    Painter painter;
    uint8_t colourType;
    int frames;
  };
  const Case cases[] = {
      {"still_gradient_with_spots_in_opposite_corners",
       [](int x, int y, int t) {
         // The spot jumps between (1, 1) and (19, 19), so the box around what changes is 22 x 22 =
         // 484 pixels, of which only 32 differ. The other 452 are gradient, costly to store again,
         // and alpha lets them be left out.
         if (inside(x, y, t % 2 == 0 ? 1 : 19, t % 2 == 0 ? 1 : 19, 4))
           return Rgba{250, 250, 250, 255};
         return Rgba{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 10),
                     static_cast<uint8_t>(x * y), 255};
       },
       6, 5},
      {"pan_that_moves_every_pixel",
       [](int x, int y, int t) {
         // Red moves by 10 in every pixel at every step, wrapping past 255 near the right edge, so
         // no pixel stays still and alpha would gain nothing.
         return Rgba{static_cast<uint8_t>((x + t) * 10), static_cast<uint8_t>(y * 10),
                     static_cast<uint8_t>((x + t) * y), 255};
       },
       2, 5},
      {"still_flat_field_with_busy_spots_in_opposite_corners",
       [](int x, int y, int t) {
         // The changed box is again 22 x 22, but here both spots change at each step and the still
         // pixels between them are plain black.
         if (inside(x, y, 1, 1, 4) || inside(x, y, 19, 19, 4)) {
           return Rgba{static_cast<uint8_t>(x * 37 + y * 11 + t * 53),
                       static_cast<uint8_t>(x * y * 7 + t * 29),
                       static_cast<uint8_t>(x * 13 + t * 91), 255};
         }
         return Rgba{0, 0, 0, 255};
       },
       2, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Animation animation =
        animationOf({c.name, PixelLayout::Rgba8Straight, c.painter, upTo(c.frames)});
    const std::vector<uint8_t> bytes =
        encode(animation, {.optimisation = apng_writer::OptimisationOfLevel(2)});
    const ComposedStream shown = ComposeApng(bytes);
    EXPECT_EQ(shown.colourType, c.colourType);
    // The colour type alone would not show that pixels left out as transparent come back right, so
    // the show is compared as well.
    expectSameShow(ComposeApng(encode(animation, {})), shown);
  }
}

// The straight RGBA samples at 16 bits a frame shows, worked out from its
// stored bytes: an 8-bit straight sample v as v * 257, an 8-bit
// premultiplied colour c of alpha a as c * 65535 / a.
std::vector<uint16_t> widenedSamples(const DecodedImage& image) {
  const auto entrySamples = [](const image::PaletteColour& e) {
    const uint32_t a = e.a;
    // Multiplying by 257 repeats the byte, so 255 becomes 65535. A premultiplied 100 under alpha
    // 200 becomes 100 * 65535 / 200 = 32767, rounded down. That branch needs an alpha above 0 and
    // a colour no greater than it, which the test's pictures keep to.
    const auto colour = [&e, a](uint8_t c) {
      return static_cast<uint16_t>(e.straight ? c * 257u : c * 65535u / a);
    };
    return std::array<uint16_t, 4>{colour(e.r), colour(e.g), colour(e.b),
                                   static_cast<uint16_t>(a * 257)};
  };
  std::vector<uint16_t> samples;
  for (size_t y = 0; y < static_cast<size_t>(image.bounds.Height()); ++y) {
    const uint8_t* row = image.pixels.Row(y);
    for (size_t x = 0; x < static_cast<size_t>(image.bounds.Width()); ++x) {
      std::array<uint16_t, 4> pixel{};
      if (image.layout == PixelLayout::Rgba16Straight) {
        for (size_t s = 0; s < 4; ++s) pixel[s] = base::LoadBe16(row + 8 * x + 2 * s);
      } else if (image.layout == PixelLayout::Paletted) {
        // Each palette entry carries its own straight flag, so one palette may mix both forms.
        pixel = entrySamples(image.palette[row[x]]);
      } else {
        // Reached for any other layout and reads four bytes a pixel, so it suits just the two
        // 8-bit RGBA layouts.
        const uint8_t* p = row + 4 * x;
        pixel = entrySamples({p[0], p[1], p[2], p[3], image.layout == PixelLayout::Rgba8Straight});
      }
      samples.insert(samples.end(), pixel.begin(), pixel.end());
    }
  }
  return samples;
}

// The expected samples come from the input frames and not from a default stream, so an error
// common to both encodings would show here.
TEST(OptimiserTest, EightBitFramesInADeepStreamShowTheirSamplesWidened) {
  // Partial alpha throughout (never 0, whose colour a player need not keep).
  const Painter translucent = [](int x, int y, int t) {
    // Alpha runs from 30 to 30 + 23 * 5 + 23 * 3 = 214, and the remainders keep every colour below
    // it, as premultiplied pixels require. The same painter can then serve the straight frame and
    // the premultiplied one.
    const auto a = static_cast<uint8_t>(30 + x * 5 + y * 3);
    return Rgba{static_cast<uint8_t>((2 + x * 7 + t) % a), static_cast<uint8_t>(y * 11 % a),
                static_cast<uint8_t>((250 - x - y) % a), a};
  };
  std::vector<image::PaletteColour> palette;
  for (int i = 0; i < 16; ++i) {
    // From 20 to 215, above each of the entry's colours, because the odd entries are
    // premultiplied.
    const auto a = static_cast<uint8_t>(20 + i * 13);
    palette.push_back({static_cast<uint8_t>(2 + i), static_cast<uint8_t>(i * 3),
                       static_cast<uint8_t>(a - 1), a, i % 2 == 0});
  }
  std::vector<uint8_t> indices(static_cast<size_t>(side * side));
  // 7 and 16 have no common factor, so any 16 pixels in a row use all 16 entries.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 7 % 16);
  Animation animation;
  // An odd red makes the first frame's samples need 16 bits.
  animation.frames.push_back(test_support::Frame(paint(
      PixelLayout::Rgba16Straight,
      [](int x, int y, int) {
        return Rgba{static_cast<uint8_t>(1 + 2 * x), static_cast<uint8_t>(y), 90, 255};
      },
      0)));
  animation.frames.push_back(
      test_support::Frame(paint(PixelLayout::Rgba8Straight, translucent, 1)));
  animation.frames.push_back(test_support::Frame(paint(PixelLayout::Rgba8Premul, translucent, 2)));
  animation.frames.push_back(test_support::Frame(
      test_support::MakeImage(PixelLayout::Paletted, side, side, indices, palette)));
  const Choice deepChoices[] = {
      {"reduction", {.optimisation = {.reduceColours = true}}},
      {"level_1", {.optimisation = apng_writer::OptimisationOfLevel(1)}},
      {"level_2", {.optimisation = apng_writer::OptimisationOfLevel(2)}},
      {"level_3", {.optimisation = apng_writer::OptimisationOfLevel(3)}},
  };
  for (const Choice& choice : deepChoices) {
    SCOPED_TRACE(choice.name);
    const ComposedStream shown = ComposeApng(encode(animation, choice.options));
    ASSERT_EQ(shown.fault, "");
    EXPECT_EQ(shown.bitDepth, 16);
    // No two neighbouring frames are alike, so even a level that merges must leave four; the count
    // is settled before frames are indexed.
    ASSERT_EQ(shown.frames.size(), animation.frames.size());
    for (size_t i = 0; i < animation.frames.size(); ++i) {
      EXPECT_EQ(firstDifference(widenedSamples(animation.frames[i].image), shown.frames[i].rgba),
                "")
          << "frame " << i;
    }
  }
}

TEST(OptimiserTest, DifferencingWritesTheChangedRectangleWithTheDisposeThatShrinksTheNext) {
  // The name must be one of scenes(), since the search result is dereferenced at once.
  const auto named = [](std::string_view name) {
    return animationOf(*std::find_if(scenes().begin(), scenes().end(),
                                     [name](const Scene& s) { return s.name == name; }));
  };
  // The spot blinks on a gradient of many colours: each frame with the spot
  // is the 3 x 3 spot alone, restored after it (dispose previous), which
  // leaves the frames without it nothing to change but one pixel.
  const auto blinking =
      frameControls(encode(named("blinking_spot_on_gradient"),
                           {.optimisation = {.reduceColours = true, .differencing = true}}));
  ASSERT_EQ(blinking.size(), 6u);
  // The first frame covers the whole canvas at offset 0, 0, as the format demands.
  EXPECT_EQ(blinking[0], (std::vector<uint32_t>{side, side, 0, 0, 0, 0}));
  for (size_t f = 1; f < blinking.size(); ++f) {
    SCOPED_TRACE(f);
    // Frames 1, 3 and 5 hold the spot. The others have nothing to draw, but a frame cannot be
    // empty, so 1 x 1 is the least they can be.
    const uint32_t size = f % 2 == 1 ? 3 : 1;
    EXPECT_EQ(blinking[f][0], size);
    EXPECT_EQ(blinking[f][1], size);
    // Frame 5 has no frame after it to shrink, so its dispose is left open.
    if (f % 2 == 1 && f + 1 < blinking.size()) {
      EXPECT_EQ(blinking[f][2], 10u);
      EXPECT_EQ(blinking[f][4], apng_writer::disposeOpPrevious);
    }
  }

  // Two sprites move apart over transparency: clearing frame 1 (dispose
  // background) leaves frame 2 the box of the sprites at their new places,
  // from the large one's corner (8, 6) to the small one's (21, 19).
  const auto sprite = frameControls(
      encode(named("sprite_on_transparent"), {.optimisation = {.differencing = true}}));
  ASSERT_EQ(sprite.size(), 6u);
  EXPECT_EQ(sprite[1][4], apng_writer::disposeOpBackground);
  // In frameControls' order of width, height, x, y. At step 2 the large sprite covers 8 to 13 by 6
  // to 11 and the small one 18 to 20 by 16 to 18; together they span 13 each way.
  const std::vector<uint32_t> box{13, 13, 8, 6};
  // Compares the first four fields only, leaving frame 2's own dispose and blend free.
  EXPECT_TRUE(std::equal(box.begin(), box.end(), sprite[2].begin()));

  // Runs of identical frames become one frame each.
  EXPECT_EQ(frameControls(encode(named("runs_of_identical_frames"),
                                 {.optimisation = {.mergeIdentical = true}}))
                .size(),
            4u);
}

TEST(OptimiserTest, DelaysAddExactlyWhereTheSumFits) {
  struct Case {
    uint16_t num, den, addedNum, addedDen, sumNum, sumDen;
  };
  // Sums come back in lowest terms: 1/3 + 1/7 = 7/21 + 3/21 = 10/21. In the last case the exact
  // sum is 196607/6, whose numerator does not fit 16 bits; of the fractions that do, 32768/1 is
  // the closest to 32767.83.
  const Case cases[] = {
      {1, 10, 1, 10, 1, 5},
      {3, 100, 1, 0, 1, 25},  // a denominator of 0 is 100
      {1, 3, 1, 7, 10, 21},
      {65535, 1, 1, 1, 65535, 1},      // capped
      {1, 65521, 1, 65519, 1, 32760},  // no exact sum: the closest that fits
      {24071, 65521, 1, 65519, 24072, 65521},
      {65535, 2, 1, 3, 32768, 1},  // 16 bits of numerator
  };
  for (const Case& c : cases) {
    // AddDelay writes the sum over its first two arguments, so the constant case is copied first.
    uint16_t num = c.num, den = c.den;
    apng_writer::AddDelay(num, den, c.addedNum, c.addedDen);
    EXPECT_EQ(num, c.sumNum) << c.num << "/" << c.den << " + " << c.addedNum << "/" << c.addedDen;
    EXPECT_EQ(den, c.sumDen) << c.num << "/" << c.den << " + " << c.addedNum << "/" << c.addedDen;
  }
}

TEST(OptimiserTest, AFrameThatIsNotTheSurveyedPictureIsRefused) {
  const Scene& scene = scenes()[1];  // pixel art: a palette of 3 colours
  const Animation animation = animationOf(scene);
  apng_writer::FrameSurvey survey;
  for (const AnimationFrame& frame : animation.frames) {
    ASSERT_TRUE(test_support::Succeeded(apng_writer::SurveyPixels(survey, frame.image, 8)));
  }
  MemorySink sink;
  auto [encoder, err] = apng_writer::FrameEncoder::Start(
      sink, survey,
      {.optimisation = {.reduceColours = true, .differencing = true, .mergeIdentical = true}});
  ASSERT_TRUE(test_support::Succeeded(err));
  // The picture is painted anew rather than taken from the surveyed animation, so acceptance
  // depends on its pixels and not on the object.
  ASSERT_TRUE(test_support::Succeeded(
      encoder->Add(test_support::Frame(paint(PixelLayout::Rgba8Straight, scene.painter, 0)))));
  // A colour the palette does not hold.
  const base::Error refused = encoder->Add(test_support::Frame(paint(
      PixelLayout::Rgba8Straight,
      [](int, int, int) {
        return Rgba{1, 2, 3, 255};
      },
      0)));
  EXPECT_NE(refused.Text().find("not the picture that was surveyed"), std::string::npos)
      << refused.Text();
}

// Pillow's reading of the stream: every composed frame, as RGBA bytes.
TEST(OptimiserTest, PillowShowsEveryInputFrame) {
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      test_support::RunProcess({"/usr/bin/python3", "-c", "import PIL"}).exitStatus != 0) {
    GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  }
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("optimiser_pillow_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const Scene& scene : scenes()) {
    if (scene.layout != PixelLayout::Rgba8Straight) continue;  // inputs Pillow can be held to
    SCOPED_TRACE(scene.name);
    const Animation animation = animationOf(scene);
    const std::vector<uint8_t> bytes =
        encode(animation, {.optimisation = apng_writer::OptimisationOfLevel(2)});
    const std::filesystem::path apng = dir / "out.apng";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before Python opens it.
    std::ofstream(apng, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The script seeks through the frames in order and writes their raw RGBA bytes one after
    // another, so its output can be compared as a single block.
    const test_support::ProcessOutcome run = test_support::RunProcess(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
         "for i in range(im.n_frames):\n"
         "  im.seek(i)\n"
         "  sys.stdout.buffer.write(im.convert('RGBA').tobytes())\n",
         apng.string()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Pillow's frames, each standing for the input frames it merged.
    std::vector<uint8_t> inputs;
    const size_t frameBytes = side * side * 4;
    // Equal neighbours are collapsed by comparing each frame with the last one kept, which leaves
    // 4 of the 8 in the scene of runs. The first frame is let through without a comparison, as
    // nothing has been kept yet.
    for (size_t i = 0; i < animation.frames.size(); ++i) {
      const uint8_t* p = animation.frames[i].image.pixels.bytes.data();
      if (i > 0 &&
          std::equal(p, p + frameBytes, inputs.end() - static_cast<ptrdiff_t>(frameBytes))) {
        continue;
      }
      inputs.insert(inputs.end(), p, p + frameBytes);
    }
    const std::vector<uint8_t> shown(run.out.begin(), run.out.end());
    // Equal sizes are required before the search below, which walks the second range by the length
    // of the first.
    ASSERT_EQ(shown.size(), inputs.size());
    const auto differ = std::mismatch(inputs.begin(), inputs.end(), shown.begin());
    // The byte offset is turned into a position: 2312 / 4 = 578, and 578 % 576 is pixel 2, while
    // 2312 / 2304 is frame 1. Colours under zero alpha count too, which works because these scenes
    // paint transparency as four zeros.
    EXPECT_EQ(differ.first, inputs.end())
        << "pixel " << (differ.first - inputs.begin()) / 4 % (side * side) << " of shown frame "
        << (differ.first - inputs.begin()) / static_cast<ptrdiff_t>(frameBytes);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zip2apng::apng_test
