#include "apng_writer/frame_encoder.h"

#include <array>

#include "apng_writer/chunk_buffer.h"
#include "apng_writer/chunks.h"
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

void Survey(FrameSurvey& survey, const FrameFacts& frame) {
  surveyFrame(survey, frame.bounds, frame.layout, frame.palette, [&frame] { return frame.opaque; });
}

FrameEncoder::Scratch::Scratch() : data_(std::make_unique<FrameDataState>()) {}
FrameEncoder::Scratch::~Scratch() = default;
FrameEncoder::Scratch::Scratch(Scratch&& other) noexcept = default;
FrameEncoder::Scratch& FrameEncoder::Scratch::operator=(Scratch&& other) noexcept = default;

struct FrameEncoder::State {
  State(base::ByteSink& output, const FrameSurvey& surveyed, const StreamSettings& chosen)
      : sink(output), survey(surveyed), settings(chosen) {}
  base::ByteSink& sink;
  const FrameSurvey survey;
  const StreamSettings settings;
  EncodingKind kind = EncodingKind::Greyscale8;
  base::Latch latch;
  uint32_t nextSequenceNumber = 0;
  size_t written = 0;
  Scratch scratch;  // Add's own
  ChunkBuffer chunkBuffer;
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
  state->kind = chooseKind(survey, settings);
  return {std::unique_ptr<FrameEncoder>(new FrameEncoder(std::move(state))), {}};
}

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
  if (auto err = CheckPalettedFrame(index, frame.image, s.kind)) return {{}, err};
  const auto [stream, err] = CompressFrame(frame.image, s.kind, s.settings.optimisation, *scratch.data_);
  if (err) return {{}, err};
  CompressedFrame compressed;
  compressed.index = index;
  compressed.stream = stream;
  compressed.control.x_offset = frame.x_offset;
  compressed.control.y_offset = frame.y_offset;
  compressed.control.delay_num = frame.delay_num;
  compressed.control.delay_den = frame.delay_den;
  compressed.control.dispose_op = frame.dispose_op;
  compressed.control.blend_op = frame.blend_op;
  compressed.control.image.bounds = frame.image.bounds;
  compressed.control.image.layout = frame.image.layout;
  compressed.control.image.palette = frame.image.palette;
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
  const image::DecodedImage& image = frame.control.image;
  if (index == 0) {
    WriteSignature(s.sink, s.latch);
    WriteHeader(s.sink, s.latch, image, s.kind);
    if (IsIndexed(s.kind)) WritePalette(s.sink, s.latch, image.palette);
    if (s.survey.frames > 1) {
      std::array<uint8_t, 8> data{};
      base::StoreBe32(&data[0], static_cast<uint32_t>(s.survey.frames));
      base::StoreBe32(&data[4], static_cast<uint32_t>(s.settings.num_plays));
      WriteChunk(s.sink, s.latch, image::png::tagACTL, data);
    }
  }
  WriteFrameControl(s.sink, s.latch, s.nextSequenceNumber, frame.control);
  if (!s.latch) {
    const DataChunkType type = index == 0 ? DataChunkType::IDAT : DataChunkType::fdAT;
    WriteFrameStream(s.chunkBuffer, DataChunkSink{type, s.nextSequenceNumber, s.latch, s.sink},
                     frame.stream);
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
