// The APNG writer one frame at a time: for a caller that cannot hold every
// frame at once. The stream's kind rests on facts about every frame (is every
// one opaque, grey, of more than 8 bits a sample), so the caller first
// surveys each frame (FrameSurvey), which holds nothing of the pixels, then
// hands the frames to a FrameEncoder in play order, each written as it comes.
// The bulk of the work, building and compressing a frame's scanlines, may be
// done on any thread (FrameEncoder::Compress), the compressed frames then
// written in play order (FrameEncoder::AddCompressed). For the same frames,
// and the first frame's rule (KindRule::FirstFrame), the bytes are those
// EncodeAnimation writes.
#pragma once

#if __cplusplus < 202002L
#error "zip2apng's headers need C++20: compile with -std=c++20 (or later)"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "../apng_writer/animation.h"
#include "../apng_writer/levels.h"
#include "../base/byte_sink.h"

// What follows is exported from a shared build, whose other symbols are hidden.
#pragma GCC visibility push(default)
namespace zip2apng::apng_writer {

// How the stream's colour type and depth are chosen.
enum class KindRule : uint8_t {
  // EncodeAnimation's: from the first frame's layout (YCbCr and Cmyk as 16-bit
  // truecolour), with alpha unless every frame is opaque.
  FirstFrame,
  // A kind that holds every frame without loss at the requested depth:
  // greyscale only when every frame is Gray8 or Gray16, indexed only when
  // every frame is Paletted with the first frame's palette, alpha unless every
  // frame is opaque, and 16 bits a sample when 16 are asked for and a frame
  // holds more than 8 (Gray16, Rgba16, YCbCr, Cmyk), else 8.
  Lossless,
};

// A straight 8-bit colour as one number, 0xAARRGGBB.
using PackedColour = uint32_t;

// What the colour reduction needs from the pixels of every frame, at one
// depth: the frames' straight RGBA samples as an alpha kind of that depth
// writes them.
struct ColourFacts {
  bool everyPixelGrey = true;         // R = G = B throughout
  bool lowBytesEqual = true;          // every 16-bit sample is one byte twice
  bool fitsPalette = true;            // at most 256 colours, each held exactly in 8 bits
  std::vector<PackedColour> colours;  // those colours, sorted, while fitsPalette
};

// What the survey learns of each square tile of a frame's pixels (8 pixels a
// side), row by row of tiles (partial tiles at the right and bottom edges): a
// digest of its pixels, and what its bytes would cost a stream, as the sum of
// the magnitudes of their differences from the bytes one pixel to the left.
struct FrameTiles {
  std::vector<uint64_t> digests;
  std::vector<uint32_t> costs;
};

// What the kind choice needs from every frame, gathered one frame at a time.
struct FrameSurvey {
  size_t frames = 0;
  // The first frame's bounds (the canvas), layout and palette.
  Bounds firstBounds;
  PixelLayout firstLayout = PixelLayout::Gray8;
  std::vector<PaletteColour> firstPalette;
  bool allOpaque = true;
  bool allGrey = true;
  bool allFirstPalette = true;
  bool anyDeep = false;
  // Gathered from the frames' pixel facts (SurveyPixels, AddPixelFacts), and
  // used only when every frame had them, at the stream's depth.
  size_t pixelFrames = 0;
  unsigned pixelDepth = 8;
  ColourFacts colours = {};
  // Per frame: the same picture (layout, palette and pixels) as the frame
  // before it, by a 128-bit digest of each.
  std::vector<bool> repeatsPrevious;
  uint64_t lastDigest[2] = {0, 0};
  // Over every frame after the first, the cost (FrameTiles::costs) of the
  // tiles within the rectangle of those that differ from the frame before,
  // and of those of them that equal it after all: what differencing can leave
  // transparent, which decides whether an opaque animation keeps alpha.
  uint64_t changedRectangleCost = 0;
  uint64_t unchangedCostWithin = 0;
  std::vector<uint64_t> lastTiles = {};  // the frame before's digests
};

// What the survey takes from one frame: its bounds, layout and palette as the
// picture holds them, and whether every one of its pixels is opaque.
struct FrameFacts {
  Bounds bounds;
  PixelLayout layout = PixelLayout::Gray8;
  std::vector<PaletteColour> palette;
  bool opaque = true;
  // The facts of its pixels, when AddPixelFacts has read them.
  bool pixelsKnown = false;
  unsigned pixelDepth = 8;
  ColourFacts colours = {};
  uint64_t digest[2] = {0, 0};
  FrameTiles tiles = {};
};

// Reads the pixels of `frame` at `depth` (8 or 16) bits a sample into
// `facts`, for the colour reduction and the merging of identical frames. Safe
// on several threads at once, each with its own frame; it holds one frame's
// samples while it works; ErrOutOfMemory when they cannot be had.
Error AddPixelFacts(FrameFacts& facts, const Picture& frame, unsigned depth);

// Adds `frame` to `survey`, reading its pixels for its opacity unless its
// layout or its knownOpaque says so, or an earlier frame was not opaque.
void Survey(FrameSurvey& survey, const Picture& frame);
// Adds a frame known by its facts alone, as a caller gives them that has
// learnt them without decoding the frame's pixels.
void Survey(FrameSurvey& survey, const FrameFacts& frame);

// Adds `frame` to `survey` as Survey does, with the facts of its pixels
// (AddPixelFacts) that the colour reduction and the merging of identical
// frames rest on. Survey of FrameFacts whose pixels are known does the same.
Error SurveyPixels(FrameSurvey& survey, const Picture& frame, unsigned depth);

struct StreamSettings {
  KindRule rule = KindRule::Lossless;
  unsigned depth = 8;  // Lossless only: 8 or 16 bits a sample at most
  uint64_t num_plays = 0;
  bool framesWithinCanvas = true;  // as EncodeOptions::framesWithinCanvas
  Optimisation optimisation = {};  // as EncodeOptions::optimisation
  // With reduction, differencing or merging (Optimisation): threads that
  // compress the frames AddCompressed has planned, while it plans the next (0
  // or 1: AddCompressed compresses them itself). The bytes are the same for
  // every count.
  unsigned threads = 1;
};

struct FrameDataState;

// A frame checked and compressed for one stream, waiting for its turn to be
// written: its place in play order, its fcTL fields (`control`, whose picture
// keeps the frame's bounds, layout and palette but none of its pixels) and
// its zlib stream, which lies in the scratch it was compressed with.
//
// With reduction, differencing or merging, Compress does the part of the work
// that rests on the frame alone, its conversion to the stream's samples
// (`canonical`), and AddCompressed the rest, in play order: the rectangle
// against the frames before it and the compression, on the stream's own
// threads (StreamSettings::threads); `stream` is then empty.
struct CanonicalFrame;
struct CompressedFrame {
  size_t index = 0;
  AnimationFrame control;
  std::span<const uint8_t> stream;
  std::shared_ptr<CanonicalFrame> canonical;
};

// Writes one stream of survey.frames frames to a sink, frame by frame.
class FrameEncoder {
 public:
  // What one thread compresses frames with: the compressor and room for a
  // frame's scanlines and its stream (about twice the frame's rows), grown
  // only for a larger frame. A compressed frame's stream lasts until the next
  // frame compressed with the same scratch.
  class Scratch {
   public:
    Scratch();
    ~Scratch();
    Scratch(Scratch&& other) noexcept;
    Scratch& operator=(Scratch&& other) noexcept;

   private:
    friend class FrameEncoder;
    std::unique_ptr<FrameDataState> data_;
  };

  // Nothing is written yet; the kind is chosen from `survey` (all of the
  // stream's frames, surveyed in order). "apng: invalid format: animation has
  // no frames" or "... invalid image size: WxH" for a survey of none or a
  // first frame out of range.
  static Result<std::unique_ptr<FrameEncoder>> Start(base::ByteSink& sink,
                                                     const FrameSurvey& survey,
                                                     const StreamSettings& settings);
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // Writes the next frame (the first one after the header chunks), refused as
  // EncodeAnimation refuses a frame, and, once the last has been written,
  // IEND. More frames than surveyed are refused. After the first failure
  // nothing more reaches the sink and that failure is returned.
  Error Add(const AnimationFrame& frame);

  // Checks frame `index` (0 for the first) and compresses it into `scratch`,
  // refused as Add refuses a frame (an index past the surveyed frames
  // included). Safe to call from several threads at once, each with a scratch
  // of its own, while another thread calls AddCompressed; the frame's pixels
  // are no longer needed once it returns.
  Result<CompressedFrame> Compress(size_t index, const AnimationFrame& frame,
                                   Scratch& scratch) const;
  // Writes a compressed frame as Add writes a frame: frames come in play
  // order, a frame out of turn is refused, and after the first failure
  // nothing more reaches the sink and that failure is returned.
  Error AddCompressed(const CompressedFrame& frame);
  // The empty error once every surveyed frame and IEND have been written;
  // "apng: invalid format: N of M frames written" when frames are missing.
  Error Finish();

  struct State;  // defined in the source file only

 private:
  explicit FrameEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zip2apng::apng_writer
#pragma GCC visibility pop
