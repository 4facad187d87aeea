// Frames built and compressed on worker threads, handed to the calling thread
// strictly in play order. Each frame is a zlib stream of its own, so a
// worker's stream is the same bytes as the calling thread's would be.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "apng_writer/animation.h"
#include "apng_writer/encoding_kind.h"
#include "apng_writer/frame_data.h"
#include "base/error.h"

namespace zip2apng::apng_writer {

// Worker k compresses frames k, k + W, k + 2W, ... (W workers) into a buffer
// pair of its own, and waits before frame i until the caller has released
// frame i - W, whose stream that buffer still holds. So at most W frames' rows
// and compressed streams are held at once, and the caller, taking frame i
// after releasing every frame before it, never waits for a worker that is
// itself waiting.
class ParallelFrames {
 public:
  ParallelFrames(const Animation& animation, EncodingKind kind, const Optimisation& optimisation);
  // Stops the workers that are still running and waits for them.
  ~ParallelFrames();
  ParallelFrames(const ParallelFrames&) = delete;
  ParallelFrames& operator=(const ParallelFrames&) = delete;

  // Starts `workers` threads (at least 2). False when the system refuses a
  // thread; those started are stopped again, and the caller compresses the
  // frames itself.
  bool Start(size_t workers);

  // Frame `frame`'s stream, or its failure (base::ErrOutOfMemory), once its
  // worker has made it. The span lasts until Release(frame).
  base::Result<std::span<const uint8_t>> Take(size_t frame);
  // The caller is done with every frame up to `frame`.
  void Release(size_t frame);

 private:
  struct Slot {
    FrameDataState data;
    size_t readyFrame = noFrame;  // the frame whose result is below
    base::Result<std::span<const uint8_t>> result;
  };
  static constexpr size_t noFrame = ~size_t{0};

  void work(size_t worker);
  void stop();

  const Animation& animation_;
  const EncodingKind kind_;
  const Optimisation optimisation_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t released_ = 0;  // frames the caller is done with
  bool stopping_ = false;
  std::vector<Slot> slots_;  // one a worker
  std::vector<std::thread> threads_;
};

}  // namespace zip2apng::apng_writer
