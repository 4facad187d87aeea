// EncodeAnimation as a straight pipeline: check the first frame and choose the
// kind, write the header chunks, then for every frame its fcTL, its compressed
// stream and the data chunks that carry it, and IEND.
#include "apng_writer/apng_writer.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "apng_writer/chunk_buffer.h"
#include "apng_writer/chunks.h"
#include "apng_writer/encoding_kind.h"
#include "apng_writer/frame_checks.h"
#include "apng_writer/frame_data.h"
#include "apng_writer/messages.h"
#include "apng_writer/parallel_frames.h"
#include "base/latch.h"
#include "image/png/format.h"

namespace zip2apng::apng_writer {
namespace {

// Everything one call of EncodeAnimation needs. It lives for that call only and
// stays in place: the frames' buffers and the sequence counter are handed out
// by reference.
struct EncoderState {
  explicit EncoderState(base::ByteSink& output) : sink(output) {}
  EncoderState(const EncoderState&) = delete;
  EncoderState& operator=(const EncoderState&) = delete;

  base::ByteSink& sink;
  // The first failure; once kept nothing more reaches the sink.
  base::Latch latch;
  uint32_t nextSequenceNumber = 0;  // of the next fcTL or fdAT
  EncodingKind kind = EncodingKind::Greyscale8;
  Optimisation optimisation;
  FrameDataState frameData;                // the calling thread's, when it compresses
  std::optional<ParallelFrames> parallel;  // the workers', when there are any
  ChunkBuffer chunkBuffer;
};

// A frame's image data: its scanlines compressed into one zlib stream, handed
// to the chunk buffer in pieces of 32768 bytes.
//
// The frame is compressed in one shot because libdeflate, faster than zlib at
// the same level, has no streaming interface: it takes the whole input and
// gives the whole stream. The cost is memory. While a frame is written the
// writer holds all of its scanlines (H x (1 + W x bytes per pixel): 2.2 MB for
// 600 x 600 in Truecolour16) and room for its compressed stream (libdeflate's
// bound, a little over the scanlines' size), where zlib's streaming compressor
// would need one scanline besides its own state (about 256 KiB at level 6).
// Both buffers serve every frame and grow only for a larger one; with workers,
// each worker has its pair.
void writeFrameData(EncoderState& state, const Animation& animation, size_t frame) {
  if (state.latch) return;
  const auto [stream, err] = state.parallel
                                 ? state.parallel->Take(frame)
                                 : CompressFrame(animation.frames[frame].image, state.kind,
                                                 state.optimisation, state.frameData);
  if (err) {
    state.latch.Keep(err);
    return;
  }
  const DataChunkType type = frame == 0 ? DataChunkType::IDAT : DataChunkType::fdAT;
  WriteFrameStream(state.chunkBuffer,
                   DataChunkSink{type, state.nextSequenceNumber, state.latch, state.sink}, stream);
  if (state.parallel) state.parallel->Release(frame);
}

// Workers for the frames when the caller asks for more than one thread (0:
// one a processor) and there is more than one frame; none when the system
// refuses a thread.
void startWorkers(EncoderState& state, const Animation& animation, unsigned threads) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  const size_t workers = std::min<size_t>(threads, animation.frames.size());
  if (workers < 2) return;
  state.parallel.emplace(animation, state.kind, state.optimisation);
  if (!state.parallel->Start(workers)) state.parallel.reset();
}

// The optimising path: every frame surveyed (its pixels too, for reduction
// or merging), then written by a FrameEncoder, which compresses on the
// threads asked for. Reduction takes the lossless
// rule at 16 bits, which holds every sample the first frame's rule writes.
base::Error encodeOptimised(base::ByteSink& sink, const Animation& animation,
                            const EncodeOptions& options) {
  const StreamSettings settings{
      .rule = options.optimisation.reduceColours ? KindRule::Lossless : KindRule::FirstFrame,
      .depth = 16,
      .num_plays = animation.num_plays,
      .framesWithinCanvas = options.framesWithinCanvas,
      .optimisation = options.optimisation,
      .threads = options.threads,
  };
  FrameSurvey survey;
  for (const AnimationFrame& frame : animation.frames) {
    if (options.optimisation.reduceColours || options.optimisation.mergeIdentical) {
      if (auto err = SurveyPixels(survey, frame.image, settings.depth)) return err;
    } else {
      Survey(survey, frame.image);
    }
  }
  auto [encoder, err] = FrameEncoder::Start(sink, survey, settings);
  if (err) return err;
  for (const AnimationFrame& frame : animation.frames) {
    if (auto addErr = encoder->Add(frame)) return addErr;
  }
  return encoder->Finish();
}

}  // namespace

base::Error EncodeAnimation(base::ByteSink& sink, const Animation& animation,
                            const EncodeOptions& options) {
  if (animation.frames.empty()) return ErrNoFrames;
  const image::Bounds& firstBounds = animation.frames[0].image.bounds;
  const int64_t width = firstBounds.Width();
  const int64_t height = firstBounds.Height();
  if (width < 1 || height < 1 || !WithinFieldLimit(static_cast<uint64_t>(width)) ||
      !WithinFieldLimit(static_cast<uint64_t>(height))) {
    return InvalidImageSize(width, height);
  }

  // Every check before the first write, so that a refused animation leaves the
  // sink untouched; the planes first, since the kind choice reads pixels.
  if (auto err = CheckFrames(animation, options.framesWithinCanvas)) return err;
  const Optimisation& optimisation = options.optimisation;
  if (optimisation.reduceColours || optimisation.differencing || optimisation.mergeIdentical) {
    return encodeOptimised(sink, animation, options);
  }
  EncoderState state(sink);
  state.kind = ChooseEncodingKind(animation);
  state.optimisation = options.optimisation;
  if (auto err = CheckPalettedFrames(animation, state.kind)) return err;
  startWorkers(state, animation, options.threads);

  WriteSignature(sink, state.latch);
  WriteHeader(sink, state.latch, animation.frames[0].image, state.kind);
  if (IsIndexed(state.kind)) WritePalette(sink, state.latch, animation.frames[0].image.palette);
  if (animation.frames.size() > 1) WriteAnimationControl(sink, state.latch, animation);
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    WriteFrameControl(sink, state.latch, state.nextSequenceNumber, animation.frames[i]);
    writeFrameData(state, animation, i);
  }
  WriteChunk(sink, state.latch, image::png::tagIEND, {});
  return state.latch.First();
}

}  // namespace zip2apng::apng_writer
