// The writer's output judged by decoders nobody here wrote: pngcheck checks the
// chunk stream, ffprobe counts the frames and ffmpeg decodes their pixels; the
// tests' own checker must agree that the stream keeps every rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "apng_writer/apng_writer.h"
#include "tests/support/apng_checker.h"
#include "tests/support/assertions.h"
#include "tests/support/fakes.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/process.h"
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

using Bytes = std::vector<uint8_t>;

// A tool's run, its standard error joined to its output.
ProcessOutcome runTool(const std::vector<std::string>& argv) {
  // Joining the streams puts a tool's complaints into `out`, which the helpers below print when an
  // expectation fails.
  return RunProcess(argv, {.stderrMode = StderrMode::IntoStdout});
}

class OracleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep apart the directories of tests that run at the same
    // time, since each writes the same file name, out.apng.
    dir_ = std::filesystem::temp_directory_path() /
           ("apng_writer_oracle_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // gtest runs this even when an ASSERT has left the test body early, so the directory goes after
  // a failure too.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Encodes into a file and returns its path.
  std::string write(const apng_writer::Animation& animation) {
    MemorySink sink;
    EXPECT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(sink, animation)));
    const std::filesystem::path path = dir_ / "out.apng";
    const Bytes bytes = sink.Bytes();
    const ApngCheck check = CheckApngStream(bytes);
    // EXPECT, not ASSERT: ASSERT returns without a value and so can't stand in a function that
    // returns a string. A faulty stream is therefore still written, and the outside tools judge it
    // as well.
    EXPECT_EQ(check.fault, "");
    EXPECT_EQ(check.frames, animation.frames.size());
    // The stream object is a temporary, destroyed at the end of this statement; that flushes and
    // closes the file before a tool opens it by the returned path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  static void expectPngcheckOk(const std::string& path) {
    const ProcessOutcome check = runTool({"pngcheck", "-v", path});
    EXPECT_EQ(check.exitStatus, 0) << check.out;
    EXPECT_NE(check.out.find("No errors detected"), std::string::npos) << check.out;
  }

  // -count_frames makes ffprobe read the stream through and count, instead of relying on a count
  // in a header. The csv options leave the bare number, so three frames give "3\n"; an error
  // message joined to the output would break the equality too.
  static void expectFfprobeFrames(const std::string& path, size_t frames) {
    const ProcessOutcome probe =
        runTool({"ffprobe", "-v", "error", "-f", "apng", "-count_frames", "-select_streams", "v:0",
                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.exitStatus, 0) << probe.out;
    EXPECT_EQ(probe.out, std::to_string(frames) + "\n");
  }

  std::filesystem::path dir_;
};

TEST_F(OracleTest, TruecolourAnimationDecodesInPngcheckAndFfmpeg) {
  using image::ChromaSubsampling;
  std::vector<DecodedImage> images;
  images.push_back(
      RandomImage(PixelLayout::YCbCr, Bounds{0, 0, 45, 31}, true, 1, ChromaSubsampling::k420));
  images.push_back(
      RandomImage(PixelLayout::YCbCr, Bounds{0, 0, 45, 31}, true, 2, ChromaSubsampling::k444));
  images.push_back(RandomImage(PixelLayout::Cmyk, Bounds{0, 0, 45, 31}, true, 3));
  // The pictures move into the animation, which outlives the encoding because the expected colours
  // are read from its frames further down.
  const apng_writer::Animation animation = AnimationOf(std::move(images));
  const std::string path = write(animation);
  expectPngcheckOk(path);
  expectFfprobeFrames(path, 3);
  // Every frame covers the canvas and replaces it, so ffmpeg's frames are the
  // pictures' own colours.
  const ProcessOutcome decoded = RunProcess({"ffmpeg", "-v", "error", "-f", "apng", "-i", path,
                                             "-f", "rawvideo", "-pix_fmt", "rgb48be", "-"});
  ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
  // Six bytes a pixel, three 16-bit samples: 3 * 45 * 31 * 6 = 25110. This must hold before the
  // loops, which index the output without further checks.
  ASSERT_EQ(decoded.out.size(), 3u * 45 * 31 * 6);
  // Runs on through all frames without a reset, as raw video has no headers or padding: the second
  // frame starts at 45 * 31 * 6 = 8370.
  size_t at = 0;
  for (const auto& frame : animation.frames) {
    for (int64_t y = 0; y < 31; ++y) {
      for (int64_t x = 0; x < 45; ++x, at += 6) {
        const image::Rgba16 c = image::CanonicalColour(frame.image, x, y);
        // rgb48be puts the high byte first, so a sample of 0x1234 is expected as 0x12, 0x34.
        const Bytes expected = {static_cast<uint8_t>(c.r >> 8), static_cast<uint8_t>(c.r),
                                static_cast<uint8_t>(c.g >> 8), static_cast<uint8_t>(c.g),
                                static_cast<uint8_t>(c.b >> 8), static_cast<uint8_t>(c.b)};
        // For the last pixel, at + 6 equals the string's size, an index that std::string allows.
        // ASSERT stops at the first wrong pixel instead of reporting thousands.
        ASSERT_EQ(Bytes(&decoded.out[at], &decoded.out[at + 6]), expected) << x << "," << y;
      }
    }
  }
}

TEST_F(OracleTest, PalettedAnimationDecodesInPngcheckAndFfmpeg) {
  std::vector<PaletteColour> palette;
  // Entry 1 is (16, 239, 77) and entry 15 is (240, 15, 77), so no product or difference leaves the
  // range of a byte.
  for (uint8_t i = 0; i < 16; ++i) {
    palette.push_back(
        {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16), 77, 255, false});
  }
  // One entry differs from the rest in its fourth value and its flag, so the palette isn't all of
  // one kind.
  palette[3] = {10, 20, 30, 0, true};
  std::vector<DecodedImage> images;
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    DecodedImage image = RandomImage(PixelLayout::Paletted, Bounds{0, 0, 23, 17}, true, seed,
                                     image::ChromaSubsampling::k444, 16);
    image.palette = palette;
    images.push_back(std::move(image));
  }
  const apng_writer::Animation animation = AnimationOf(std::move(images));
  const std::string path = write(animation);
  expectPngcheckOk(path);
  expectFfprobeFrames(path, 2);
}

// A stream of `chunks` with their CRCs (zlib's, by the fixtures' chunk builder).
Bytes streamOf(const std::vector<Chunk>& chunks) {
  Bytes out(pngSignature.begin(), pngSignature.end());
  for (const Chunk& c : chunks) {
    // The chunk is built from its present type and data, so an edited chunk gets a matching CRC
    // and breaks only the rule its alteration aims at.
    const Bytes bytes = ChunkBytes(c.type, c.data);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The `n`th chunk of `type`.
Chunk& nth(std::vector<Chunk>& chunks, std::string_view type, size_t n) {
  for (Chunk& c : chunks) {
    // `n` counts down only on chunks of the right type, because && skips the decrement for others:
    // with n = 1 the first match lowers it to 0 and the second is returned.
    if (c.type == type && n-- == 0) return c;
  }
  throw std::logic_error("no such chunk");
}

// `alter` is a plain function pointer, so its lambdas can't capture. Where `frames` is left at 0,
// the checker is expected to report no frames along with the fault.
struct Alteration {
  const char* name;
  Bytes (*alter)(std::vector<Chunk>& chunks);  // alters its own copy
  std::string fault;
  size_t frames = 0;
};

// The checker the fuzz targets rely on must catch each way a stream can break:
// the writer's own output of three frames, altered one way at a time.
TEST(ApngChecker, FindsEachBrokenRule) {
  MemorySink sink;
  ASSERT_TRUE(test_support::Succeeded(apng_writer::EncodeAnimation(
      sink, FramesOf(RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 20, 10}, false, 1),
                     RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 20, 10}, false, 2),
                     RandomImage(PixelLayout::Rgba8Straight, Bounds{0, 0, 20, 10}, false, 3)))));
  const std::optional<std::vector<Chunk>> written = ReadChunks(sink.Bytes());
  ASSERT_TRUE(written);
  // The first entry alters nothing: it shows that taking the stream apart and rebuilding it
  // passes, so the later faults come from the alterations.
  const std::vector<Alteration> alterations = {
      {"none", [](std::vector<Chunk>& c) { return streamOf(c); }, "", 3},
      {"a CRC byte flipped",
       [](std::vector<Chunk>& c) {
         Bytes b = streamOf(c);
         // Signature 8, length 4, type 4 and IHDR's data 13 make index 29. The flip follows
         // streamOf, which would otherwise compute a fresh CRC over it.
         b[8 + 4 + 4 + 13] ^= 1;  // the first byte of IHDR's CRC
         return b;
       },
       "wrong chunk CRC"},
      {"bytes after IEND",
       [](std::vector<Chunk>& c) {
         Bytes b = streamOf(c);
         b.push_back(0);
         return b;
       },
       "bytes after IEND"},
      {"IEND left out",
       [](std::vector<Chunk>& c) {
         c.pop_back();
         return streamOf(c);
       },
       "the stream ends without IEND or frame data"},
      {"a sequence number repeated",
       [](std::vector<Chunk>& c) {
         // An fcTL opens with its big-endian sequence number, whose low byte is data[3]. The
         // second fcTL holds 1, as IDATs carry no number; 0 repeats the first one's.
         nth(c, "fcTL", 1).data[3] = 0;
         return streamOf(c);
       },
       "sequence numbers out of step"},
      {"acTL counting two frames",
       [](std::vector<Chunk>& c) {
         nth(c, "acTL", 0).data[3] = 2;
         return streamOf(c);
       },
       "acTL frame count differs from the frames"},
      {"a frame one row taller than its data",
       [](std::vector<Chunk>& c) {
         // Bytes 8 to 11 of an fcTL are the height, after the sequence number and the width; the
         // compressed data keeps its old number of rows.
         nth(c, "fcTL", 2).data[11] += 1;
         return streamOf(c);
       },
       "a frame inflates to the wrong size"},
      {"a scanline of filter type 5",
       [](std::vector<Chunk>& c) {
         // rows[0] is the filter byte that leads the first scanline. Compressing the rows again
         // keeps the zlib stream valid, so only the filter type is wrong; this needs the frame's
         // whole stream to be in one IDAT.
         Bytes rows = *Inflate(nth(c, "IDAT", 0).data);
         rows[0] = 5;
         nth(c, "IDAT", 0).data = Zlib(rows);
         return streamOf(c);
       },
       "a scanline's filter type is beyond 4"},
      {"the second frame's data in an IDAT",
       [](std::vector<Chunk>& c) {
         Chunk& fdat = nth(c, "fdAT", 0);
         // fdAT data starts with a 4-byte sequence number that IDAT lacks, so it is cut off. The
         // new bytes are copied out before the assignment replaces the chunk they come from.
         fdat = {"IDAT", Bytes(fdat.data.begin() + 4, fdat.data.end())};
         return streamOf(c);
       },
       "IDAT and fdAT on the wrong frames"},
      {"a chunk the writer never writes",
       [](std::vector<Chunk>& c) {
         // Placed straight after IHDR, with a keyword, a zero byte and a text: a well-formed tEXt
         // chunk, refused for its type alone.
         c.insert(c.begin() + 1, {"tEXt", {'a', 0, 'b'}});
         return streamOf(c);
       },
       "a chunk type the writer never writes"},
  };
  for (const Alteration& a : alterations) {
    SCOPED_TRACE(a.name);
    // A fresh copy each time, as the alterations edit the chunks in place and would otherwise add
    // up.
    std::vector<Chunk> chunks = *written;
    const ApngCheck check = CheckApngStream(a.alter(chunks));
    EXPECT_EQ(check.fault, a.fault);
    EXPECT_EQ(check.frames, a.frames);
  }
}

}  // namespace
}  // namespace zip2apng::apng_test
