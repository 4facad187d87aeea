#include "apng_writer/frame_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <system_error>

#include "apng_writer/canonical_frame.h"
#include "apng_writer/chunk_buffer.h"
#include "apng_writer/chunks.h"
#include "apng_writer/differencing.h"
#include "apng_writer/encoding_kind.h"
#include "apng_writer/frame_checks.h"
#include "apng_writer/frame_data.h"
#include "apng_writer/messages.h"
#include "base/byte_order.h"
#include "base/latch.h"
#include "image/colour.h"
#include "image/png/format.h"

namespace zip2apng::apng_writer {
namespace {

using image::PixelLayout;

bool isGrey(PixelLayout layout) {
  return layout == PixelLayout::Gray8 || layout == PixelLayout::Gray16;
}

bool isDeep(PixelLayout layout) {
  return layout == PixelLayout::Gray16 || layout == PixelLayout::Rgba16Premul ||
         layout == PixelLayout::Rgba16Straight || layout == PixelLayout::YCbCr ||
         layout == PixelLayout::Cmyk;
}

bool opaqueByLayout(PixelLayout layout) {
  return isGrey(layout) || layout == PixelLayout::YCbCr || layout == PixelLayout::Cmyk;
}

bool samePalette(const std::vector<image::PaletteColour>& a,
                 const std::vector<image::PaletteColour>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].a != b[i].a ||
        a[i].straight != b[i].straight) {
      return false;
    }
  }
  return true;
}

EncodingKind indexedKind(size_t colours) {
  if (colours <= 2) return EncodingKind::Indexed1;
  if (colours <= 4) return EncodingKind::Indexed2;
  if (colours <= 16) return EncodingKind::Indexed4;
  return EncodingKind::Indexed8;
}

bool pixelsSurveyed(const FrameSurvey& survey, const StreamSettings& settings) {
  return survey.pixelFrames == survey.frames && survey.pixelDepth == settings.depth;
}

// Whether differencing may leave pixels transparent, which an opaque
// animation's kind then needs room for: only where the tiles that equal the
// frame before within the changed rectangles cost enough of those
// rectangles for the alpha channel to pay. On a still photograph with a
// moving sprite they are most of it and alpha halves the stream; on flat
// drawings, whose unchanged parts cost little either way, the alpha channel
// and the holes in each rectangle cost a tenth more than they save.
bool wantsTransparency(const FrameSurvey& survey, const StreamSettings& settings) {
  constexpr uint64_t unchangedPercentThatPays = 12;
  return settings.optimisation.differencing &&
         settings.optimisation.blend != BlendChoice::SourceOnly &&
         survey.unchangedCostWithin * 100 >=
             survey.changedRectangleCost * unchangedPercentThatPays &&
         survey.unchangedCostWithin != 0;
}

// The reduced kind and its form, from the pixels' facts: a palette where the
// colours fit one (unless every pixel is grey and opaque in more than 16
// shades, which greyscale holds as well without PLTE), then greyscale, then
// truecolour, at 8 bits unless a 16-bit sample needs both of its bytes.
CanonicalForm reducedForm(const FrameSurvey& survey, const StreamSettings& settings) {
  using enum EncodingKind;
  const ColourFacts& facts = survey.colours;
  const bool deep = settings.depth == 16 && survey.anyDeep && !facts.lowBytesEqual;
  const bool grey = facts.everyPixelGrey && survey.allOpaque;
  if (!deep && facts.fitsPalette && !(grey && facts.colours.size() > 16)) {
    CanonicalForm form{indexedKind(facts.colours.size()), facts.colours, false, survey.pixelDepth};
    // Transparent black lets differencing leave the canvas's pixels as they
    // are; it joins the palette where it costs no deeper index.
    const bool wanted = settings.optimisation.differencing &&
                        settings.optimisation.blend != BlendChoice::SourceOnly;
    if (wanted && form.colours.size() < 256 && form.colours.front() != transparentBlack &&
        indexedKind(form.colours.size() + 1) == form.kind) {
      form.colours.insert(form.colours.begin(), transparentBlack);
    }
    return form;
  }
  if (grey) return {deep ? Greyscale16 : Greyscale8, {}, false, survey.pixelDepth};
  if (survey.allOpaque && !wantsTransparency(survey, settings))
    return {deep ? Truecolour16 : Truecolour8, {}, false, survey.pixelDepth};
  return {deep ? TruecolourAlpha16 : TruecolourAlpha8, {}, false, survey.pixelDepth};
}

EncodingKind chooseKind(const FrameSurvey& survey, const StreamSettings& settings) {
  using enum EncodingKind;
  const PixelLayout first = survey.firstLayout;
  if (settings.rule == KindRule::FirstFrame) {
    if (first == PixelLayout::Paletted) return indexedKind(survey.firstPalette.size());
    if (first == PixelLayout::Gray8) return Greyscale8;
    if (first == PixelLayout::Gray16) return Greyscale16;
    const bool deep = first != PixelLayout::Rgba8Premul && first != PixelLayout::Rgba8Straight;
    if (deep) return survey.allOpaque ? Truecolour16 : TruecolourAlpha16;
    return survey.allOpaque ? Truecolour8 : TruecolourAlpha8;
  }
  if (first == PixelLayout::Paletted && survey.allFirstPalette) {
    return indexedKind(survey.firstPalette.size());
  }
  const bool deep = settings.depth == 16 && survey.anyDeep;
  if (survey.allGrey) return deep ? Greyscale16 : Greyscale8;
  if (survey.allOpaque) return deep ? Truecolour16 : Truecolour8;
  return deep ? TruecolourAlpha16 : TruecolourAlpha8;
}

// The stream's form: the reduced one, or the chosen kind with, for an indexed
// kind, the first frame's palette.
CanonicalForm chooseForm(const FrameSurvey& survey, const StreamSettings& settings) {
  if (settings.optimisation.reduceColours && settings.rule == KindRule::Lossless &&
      pixelsSurveyed(survey, settings)) {
    return reducedForm(survey, settings);
  }
  const EncodingKind kind = chooseKind(survey, settings);
  if (IsIndexed(kind)) return {kind, ColoursOf(survey.firstPalette), true};
  return {kind, {}, false};
}

// A 128-bit digest of a picture's layout, size, palette and samples: four
// pairs of multiply-rotate lanes over the bytes of each row, 32 at a time, so
// that the lanes' multiplications overlap.
class Digest {
 public:
  void Add(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
      for (size_t lane = 0; lane < lanes; ++lane) {
        uint64_t word;
        std::memcpy(&word, bytes + i + 8 * lane, 8);
        mix(lane, word);
      }
    }
    size_t lane = 0;
    for (; i + 8 <= count; i += 8, ++lane) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      mix(lane, word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, bytes + i, count - i);
    mix(lane, tail ^ (uint64_t{count - i} << 56));
  }
  void AddNumber(uint64_t value) { mix(0, value); }
  void Finish(uint64_t (&out)[2]) const {
    uint64_t a = 0, b = 0;
    for (size_t lane = 0; lane < lanes; ++lane) {
      a = std::rotl(a ^ finalise(a_[lane]), 23) * 0x9E3779B97F4A7C15u;
      b = std::rotl(b + finalise(b_[lane]), 41) * 0xC2B2AE3D27D4EB4Fu;
    }
    out[0] = finalise(a ^ std::rotl(b, 17));
    out[1] = finalise(b + a);
  }

 private:
  static constexpr size_t lanes = 4;
  void mix(size_t lane, uint64_t word) {
    a_[lane] = std::rotl((a_[lane] ^ word) * 0x9E3779B97F4A7C15u, 31);
    b_[lane] = std::rotl(b_[lane] + word * 0xC2B2AE3D27D4EB4Fu, 29) * 0x165667B19E3779F9u;
  }
  static uint64_t finalise(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    return h ^ (h >> 33);
  }
  uint64_t a_[lanes] = {0x243F6A8885A308D3u, 0xA4093822299F31D0u, 0x082EFA98EC4E6C89u,
                        0x452821E638D01377u};
  uint64_t b_[lanes] = {0x13198A2E03707344u, 0xBE5466CF34E90C6Cu, 0xC0AC29B7C97C50DDu,
                        0x3F84D5B5B5470917u};
};

void addPlane(Digest& digest, const image::Plane& plane, size_t rowBytes, size_t rows) {
  for (size_t r = 0; r < rows; ++r) digest.Add(plane.Row(r), rowBytes);
}

void digestOf(const Picture& frame, uint64_t (&out)[2]) {
  Digest digest;
  const size_t width = static_cast<size_t>(std::max<int64_t>(0, frame.bounds.Width()));
  const size_t height = static_cast<size_t>(std::max<int64_t>(0, frame.bounds.Height()));
  digest.AddNumber(static_cast<uint64_t>(frame.layout));
  digest.AddNumber(width);
  digest.AddNumber(height);
  for (const image::PaletteColour& c : frame.palette) {
    digest.AddNumber(uint64_t{c.r} | uint64_t{c.g} << 8 | uint64_t{c.b} << 16 |
                     uint64_t{c.a} << 24 | uint64_t{c.straight} << 32);
  }
  if (frame.layout != PixelLayout::YCbCr) {
    addPlane(digest, frame.pixels, width * image::BytesPerPixel(frame.layout), height);
  } else {
    // The chroma blocks that cover the bounds, as the writer reads them.
    const image::ChromaRatio ratio = image::RatioOf(frame.subsampling);
    const Bounds& b = frame.bounds;
    auto blocks = [](int64_t low, int64_t high, int64_t per) {
      return high > low ? static_cast<size_t>((high - 1) / per - low / per + 1) : 0;
    };
    const size_t chromaWidth = blocks(b.min_x, b.max_x, ratio.horizontal);
    const size_t chromaHeight = blocks(b.min_y, b.max_y, ratio.vertical);
    digest.AddNumber(static_cast<uint64_t>(frame.subsampling));
    addPlane(digest, frame.y, width, height);
    addPlane(digest, frame.cb, chromaWidth, chromaHeight);
    addPlane(digest, frame.cr, chromaWidth, chromaHeight);
  }
  digest.Finish(out);
}

}  // namespace

namespace {

// Everything of the survey but the opacity, which `opaque` gives when asked.
template <typename OpaqueTest>
void surveyFrame(FrameSurvey& survey, const Bounds& bounds, PixelLayout layout,
                 const std::vector<PaletteColour>& palette, OpaqueTest&& opaque) {
  if (survey.frames++ == 0) {
    survey.firstBounds = bounds;
    survey.firstLayout = layout;
    survey.firstPalette = palette;
  }
  survey.allGrey = survey.allGrey && isGrey(layout);
  survey.anyDeep = survey.anyDeep || isDeep(layout);
  survey.allFirstPalette = survey.allFirstPalette && layout == PixelLayout::Paletted &&
                           samePalette(palette, survey.firstPalette);
  if (survey.allOpaque && !opaqueByLayout(layout)) survey.allOpaque = opaque();
}

}  // namespace

void Survey(FrameSurvey& survey, const Picture& frame) {
  surveyFrame(survey, frame.bounds, frame.layout, frame.palette,
              [&frame] { return image::IsOpaque(frame); });
}

namespace {

// Adds the cost of the tiles of the rectangle in which `frame` differs from
// the frame before, and of those of them that equal it; a frame of another
// size counts as changed throughout.
void addChangedTiles(FrameSurvey& survey, const FrameFacts& frame) {
  const std::vector<uint64_t>& now = frame.tiles.digests;
  const std::vector<uint32_t>& costs = frame.tiles.costs;
  const std::vector<uint64_t>& last = survey.lastTiles;
  if (now.size() != last.size() || frame.bounds.Width() != survey.firstBounds.Width()) {
    for (const uint32_t cost : costs) survey.changedRectangleCost += cost;
    return;
  }
  const size_t across =
      (static_cast<size_t>(std::max<int64_t>(0, frame.bounds.Width())) + surveyTileSide - 1) /
      surveyTileSide;
  if (across == 0) return;
  size_t x0 = across, x1 = 0, y0 = now.size() / across, y1 = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] == last[i]) continue;
    x0 = std::min(x0, i % across);
    x1 = std::max(x1, i % across + 1);
    y0 = std::min(y0, i / across);
    y1 = i / across + 1;
  }
  for (size_t y = y0; y < y1; ++y) {
    for (size_t x = x0; x < x1; ++x) {
      const size_t i = y * across + x;
      survey.changedRectangleCost += costs[i];
      if (now[i] == last[i]) survey.unchangedCostWithin += costs[i];
    }
  }
}

// Joins a frame's pixel facts, just surveyed, to the survey's: facts at one
// depth, from every frame, or none.
void addPixelFacts(FrameSurvey& survey, const FrameFacts& frame) {
  const size_t before = survey.frames - 1;
  if (!frame.pixelsKnown || survey.pixelFrames != before ||
      (before != 0 && survey.pixelDepth != frame.pixelDepth)) {
    return;
  }
  survey.pixelDepth = frame.pixelDepth;
  JoinColourFacts(survey.colours, frame.colours);
  survey.repeatsPrevious.push_back(before != 0 && frame.digest[0] == survey.lastDigest[0] &&
                                   frame.digest[1] == survey.lastDigest[1]);
  survey.lastDigest[0] = frame.digest[0];
  survey.lastDigest[1] = frame.digest[1];
  if (before != 0) addChangedTiles(survey, frame);
  survey.lastTiles = frame.tiles.digests;
  ++survey.pixelFrames;
}

}  // namespace

void Survey(FrameSurvey& survey, const FrameFacts& frame) {
  surveyFrame(survey, frame.bounds, frame.layout, frame.palette, [&frame] { return frame.opaque; });
  addPixelFacts(survey, frame);
}

Error AddPixelFacts(FrameFacts& facts, const Picture& frame, unsigned depth) {
  facts.colours = {};
  if (auto err = AddColourFacts(facts.colours, facts.tiles, frame, depth)) return err;
  digestOf(frame, facts.digest);
  facts.pixelDepth = depth;
  facts.pixelsKnown = true;
  return {};
}

Error SurveyPixels(FrameSurvey& survey, const Picture& frame, unsigned depth) {
  FrameFacts facts{.bounds = frame.bounds, .layout = frame.layout, .palette = frame.palette};
  if (auto err = AddPixelFacts(facts, frame, depth)) return err;
  surveyFrame(survey, frame.bounds, frame.layout, frame.palette,
              [&frame] { return image::IsOpaque(frame); });
  addPixelFacts(survey, facts);
  return {};
}

FrameEncoder::Scratch::Scratch() : data_(std::make_unique<FrameDataState>()) {}
FrameEncoder::Scratch::~Scratch() = default;
FrameEncoder::Scratch::Scratch(Scratch&& other) noexcept = default;
FrameEncoder::Scratch& FrameEncoder::Scratch::operator=(Scratch&& other) noexcept = default;

namespace {

// A planned frame on its way to the sink: compressed on a stream thread (or,
// deferred, on the calling thread when it is written).
struct InFlight {
  PlannedFrame planned;
  std::future<Result<CompressedPlan>> result;
};

// What one frame in flight compresses with: the buffers of its source and
// its over trial.
struct CompressionSlot {
  FrameDataState data;
  FrameDataState spare;
};

// The frame's fcTL fields; its picture only its bounds, layout and palette.
AnimationFrame controlOf(const AnimationFrame& frame) {
  AnimationFrame control;
  control.x_offset = frame.x_offset;
  control.y_offset = frame.y_offset;
  control.delay_num = frame.delay_num;
  control.delay_den = frame.delay_den;
  control.dispose_op = frame.dispose_op;
  control.blend_op = frame.blend_op;
  control.image.bounds = frame.image.bounds;
  control.image.layout = frame.image.layout;
  control.image.palette = frame.image.palette;
  return control;
}

}  // namespace

struct FrameEncoder::State {
  State(base::ByteSink& output, const FrameSurvey& surveyed, const StreamSettings& chosen)
      : sink(output), survey(surveyed), settings(chosen) {}
  base::ByteSink& sink;
  const FrameSurvey survey;
  const StreamSettings settings;
  EncodingKind kind = EncodingKind::Greyscale8;
  base::Latch latch;
  uint32_t nextSequenceNumber = 0;
  size_t written = 0;  // frames added
  Scratch scratch;     // Add's own
  ChunkBuffer chunkBuffer;

  // The optimising path, taken when a setting asks for reduction,
  // differencing or merging: every frame made canonical first.
  bool optimising = false;
  CanonicalForm form;
  std::optional<Differencer> differencer;  // with differencing or merging
  size_t streamFrames = 0;                 // fcTL chunks the stream holds
  size_t framesOut = 0;                    // fcTL chunks written
  // One slot a frame in flight; frame k compresses in slot k mod the slots,
  // and a frame is planned only once the one before it in its slot is written.
  std::vector<CompressionSlot> slots;
  std::deque<InFlight> inFlight;
  size_t plannedFrames = 0;
};

FrameEncoder::FrameEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
FrameEncoder::~FrameEncoder() = default;

Result<std::unique_ptr<FrameEncoder>> FrameEncoder::Start(base::ByteSink& sink,
                                                          const FrameSurvey& survey,
                                                          const StreamSettings& settings) {
  if (survey.frames == 0) return {{}, ErrNoFrames};
  const int64_t width = survey.firstBounds.Width();
  const int64_t height = survey.firstBounds.Height();
  if (width < 1 || height < 1 || !WithinFieldLimit(static_cast<uint64_t>(width)) ||
      !WithinFieldLimit(static_cast<uint64_t>(height))) {
    return {{}, InvalidImageSize(width, height)};
  }
  auto state = std::make_unique<State>(sink, survey, settings);
  State& s = *state;
  s.optimising = settings.optimisation.reduceColours || settings.optimisation.differencing ||
                 settings.optimisation.mergeIdentical;
  s.form = chooseForm(survey, settings);
  s.kind = s.form.kind;
  s.streamFrames = survey.frames;
  const bool merging = settings.optimisation.mergeIdentical && pixelsSurveyed(survey, settings);
  if (merging) {
    s.streamFrames -= static_cast<size_t>(
        std::count(survey.repeatsPrevious.begin(), survey.repeatsPrevious.end(), true));
  }
  if (settings.optimisation.differencing || settings.optimisation.mergeIdentical) {
    s.differencer.emplace(s.kind, s.form.colours,
                          DifferencingSettings{.differencing = settings.optimisation.differencing,
                                               .mergeIdentical = merging,
                                               .blend = settings.optimisation.blend});
  }
  if (s.optimising) s.slots.resize(std::max(1u, settings.threads));
  return {std::unique_ptr<FrameEncoder>(new FrameEncoder(std::move(state))), {}};
}

namespace {

// The header chunks, before the first frame.
void writeHeaderChunks(FrameEncoder::State& s, const Picture& first) {
  WriteSignature(s.sink, s.latch);
  WriteHeader(s.sink, s.latch, first, s.kind);
  if (IsIndexed(s.kind)) {
    WritePalette(s.sink, s.latch, s.form.copyIndices ? first.palette : PaletteOf(s.form.colours));
  }
  if (s.streamFrames > 1) {
    std::array<uint8_t, 8> data{};
    base::StoreBe32(&data[0], static_cast<uint32_t>(s.streamFrames));
    base::StoreBe32(&data[4], static_cast<uint32_t>(s.settings.num_plays));
    WriteChunk(s.sink, s.latch, image::png::tagACTL, data);
  }
}

void writeStream(FrameEncoder::State& s, std::span<const uint8_t> stream) {
  const DataChunkType type = s.framesOut == 0 ? DataChunkType::IDAT : DataChunkType::fdAT;
  WriteFrameStream(s.chunkBuffer, DataChunkSink{type, s.nextSequenceNumber, s.latch, s.sink},
                   stream);
  ++s.framesOut;
}

// Writes the oldest frame in flight once it is compressed.
void writeOldest(FrameEncoder::State& s) {
  InFlight& oldest = s.inFlight.front();
  const auto [compressed, err] = oldest.result.get();
  if (err) {
    s.latch.Keep(err);
  } else {
    oldest.planned.control.blend_op = compressed.blendOp;
    WriteFrameControl(s.sink, s.latch, s.nextSequenceNumber, oldest.planned.control);
    if (!s.latch) writeStream(s, compressed.stream);
  }
  s.inFlight.pop_front();
}

// Sends a planned frame to be compressed, on a stream thread where there are
// several; the oldest frame is written first when every slot is taken.
void submit(FrameEncoder::State& s, PlannedFrame planned) {
  if (s.inFlight.size() == s.slots.size()) writeOldest(s);
  if (s.latch) return;
  CompressionSlot& slot = s.slots[s.plannedFrames++ % s.slots.size()];
  InFlight& frame = s.inFlight.emplace_back(InFlight{std::move(planned), {}});
  auto work = [&slot, &frame, kind = s.kind, &optimisation = s.settings.optimisation] {
    return CompressPlanned(frame.planned, kind, optimisation, slot.data, slot.spare);
  };
  if (s.slots.size() > 1) {
    // std::async reports a refused thread only by throwing; the frame is
    // then compressed when it is written.
    try {
      frame.result = std::async(std::launch::async, work);
      return;
    } catch (const std::system_error&) {
    }
  }
  frame.result = std::async(std::launch::deferred, work);
}

// A compressed frame of the optimising path: written as it is (with its own
// placement and operations) or handed to the differencer, and after the last
// every frame in flight.
Error addOptimised(FrameEncoder::State& s, const CompressedFrame& frame) {
  const size_t index = frame.index;
  if (!frame.canonical) {
    return base::Error::New("apng: invalid format: frame " + std::to_string(index) +
                            " was not compressed for this stream");
  }
  if (index == 0) writeHeaderChunks(s, frame.control.image);
  if (!s.differencer) {
    AnimationFrame control = controlOf(frame.control);
    submit(s, {std::move(control), std::move(*frame.canonical), std::nullopt});
  } else {
    const bool repeats = index < s.survey.repeatsPrevious.size() && s.survey.repeatsPrevious[index];
    auto [ready, err] = s.differencer->Push(std::move(*frame.canonical), frame.control.delay_num,
                                            frame.control.delay_den, repeats);
    if (err) return err;
    if (ready) submit(s, std::move(*ready));
    if (index + 1 == s.survey.frames) {
      auto [last, lastErr] = s.differencer->Finish();
      if (lastErr) return lastErr;
      submit(s, std::move(last));
    }
  }
  if (index + 1 == s.survey.frames) {
    while (!s.inFlight.empty()) writeOldest(s);
  }
  return {};
}

}  // namespace

Error FrameEncoder::Add(const AnimationFrame& frame) {
  State& s = *state_;
  if (s.latch) return s.latch.First();
  auto [compressed, err] = Compress(s.written, frame, s.scratch);
  if (err) return s.latch.Keep(err);
  return AddCompressed(compressed);
}

Result<CompressedFrame> FrameEncoder::Compress(size_t index, const AnimationFrame& frame,
                                               Scratch& scratch) const {
  const State& s = *state_;
  if (index >= s.survey.frames) {
    return {{},
            base::Error::New("apng: invalid format: more than the " +
                             std::to_string(s.survey.frames) + " frames surveyed")};
  }
  const image::Bounds& canvas = s.survey.firstBounds;
  if (auto err = CheckFrame(index, frame, canvas.Width(), canvas.Height(),
                            s.settings.framesWithinCanvas)) {
    return {{}, err};
  }
  // A reduced indexed form takes any frame; its indices are looked up by colour.
  const bool takesIndices = !s.optimising || s.form.copyIndices;
  if (auto err = CheckPalettedFrame(index, frame.image,
                                    takesIndices ? s.kind : EncodingKind::TruecolourAlpha8)) {
    return {{}, err};
  }
  CompressedFrame compressed;
  compressed.index = index;
  compressed.control = controlOf(frame);
  if (!s.optimising) {
    const auto [stream, err] =
        CompressFrame(frame.image, s.kind, s.settings.optimisation, *scratch.data_);
    if (err) return {{}, err};
    compressed.stream = stream;
    return {std::move(compressed), {}};
  }
  if (s.differencer &&
      (frame.x_offset != 0 || frame.y_offset != 0 || frame.image.bounds.Width() != canvas.Width() ||
       frame.image.bounds.Height() != canvas.Height())) {
    return {{},
            base::Error::New("apng: invalid format: frame " + std::to_string(index) +
                             ": differencing and merging take frames of the canvas's size at "
                             "offset 0")};
  }
  compressed.canonical = std::make_shared<CanonicalFrame>();
  if (auto err = MakeCanonical(frame.image, s.form, *compressed.canonical)) return {{}, err};
  return {std::move(compressed), {}};
}

Error FrameEncoder::AddCompressed(const CompressedFrame& frame) {
  State& s = *state_;
  if (s.latch) return s.latch.First();
  const size_t index = s.written;
  if (frame.index != index) {
    return s.latch.Keep(base::Error::New("apng: invalid format: frame " +
                                         std::to_string(frame.index) + " given in place of " +
                                         std::to_string(index)));
  }
  if (s.optimising) {
    if (auto err = addOptimised(s, frame)) s.latch.Keep(err);
  } else {
    if (index == 0) writeHeaderChunks(s, frame.control.image);
    WriteFrameControl(s.sink, s.latch, s.nextSequenceNumber, frame.control);
    if (!s.latch) writeStream(s, frame.stream);
  }
  s.written = index + 1;
  if (s.written == s.survey.frames) WriteChunk(s.sink, s.latch, image::png::tagIEND, {});
  return s.latch.First();
}

Error FrameEncoder::Finish() {
  const State& s = *state_;
  if (s.latch) return s.latch.First();
  if (s.written != s.survey.frames) {
    return base::Error::New("apng: invalid format: " + std::to_string(s.written) + " of " +
                            std::to_string(s.survey.frames) + " frames written");
  }
  return {};
}

}  // namespace zip2apng::apng_writer
