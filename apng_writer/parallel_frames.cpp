/*
 * Compresses an animation's frames on several threads while the caller collects them in order.
 * Worker k of n handles frames k, k + n, k + 2n and so on, reusing one slot. The caller runs
 * Start, then Take and Release for each frame in turn; mutex_ guards the handover and changed_
 * wakes whoever waits.
 */
#include "apng_writer/parallel_frames.h"

#include <system_error>

namespace zip2apng::apng_writer {

ParallelFrames::ParallelFrames(const Animation& animation, EncodingKind kind,
                               const Optimisation& optimisation)
    : animation_(animation), kind_(kind), optimisation_(optimisation) {}

ParallelFrames::~ParallelFrames() { stop(); }

bool ParallelFrames::Start(size_t workers) {
  slots_.resize(workers);
  threads_.reserve(workers);
  for (size_t k = 0; k < workers; ++k) {
    // std::thread reports a refused thread only by throwing.
    try {
      threads_.emplace_back(&ParallelFrames::work, this, k);
    } catch (const std::system_error&) {
      stop();
      return false;
    }
  }
  return true;
}

void ParallelFrames::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // A worker looks at stopping_ only between frames, so a join may last one frame's compression.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ParallelFrames::work(size_t worker) {
  const size_t workers = slots_.size();
  Slot& slot = slots_[worker];
  for (size_t frame = worker; frame < animation_.frames.size(); frame += workers) {
    {
      std::unique_lock lock(mutex_);
      // With 4 workers and released_ at 0, frames 0 to 3 may start; frame 4 waits until frame 0,
      // whose slot it overwrites, is released.
      changed_.wait(lock, [&] { return stopping_ || released_ + workers > frame; });
      if (stopping_) return;
    }
    auto result = CompressFrame(animation_.frames[frame].image, kind_, optimisation_, slot.data);
    {
      std::lock_guard lock(mutex_);
      slot.result = result;
      slot.readyFrame = frame;
    }
    changed_.notify_all();
  }
}

// Take must come before Release of the same frame, and the span be read before it, since the
// worker then reuses the slot.
base::Result<std::span<const uint8_t>> ParallelFrames::Take(size_t frame) {
  Slot& slot = slots_[frame % slots_.size()];
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slot.readyFrame == frame; });
  return slot.result;
}

void ParallelFrames::Release(size_t frame) {
  {
    std::lock_guard lock(mutex_);
    released_ = frame + 1;
  }
  changed_.notify_all();
}

}  // namespace zip2apng::apng_writer
