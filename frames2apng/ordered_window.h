// A window of jobs run on worker threads, their results handed to the caller
// strictly in order. Each idle worker takes the next job; job i runs in slot
// i mod S (S the window's slots, twice the workers) and not before the caller
// is done with result i - S. So at most S results, and whatever each slot
// holds, exist at once, a worker done early goes on with later jobs instead
// of waiting for a slow one, and the caller, waiting for result i after it is
// done with every result before it, never waits for a worker that is itself
// waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace zip2apng::frames2apng {

template <typename Result>
class OrderedWindow {
 public:
  // Result of job `index`, run in `slot` (below SlotsFor's count).
  using Job = std::function<Result(size_t index, size_t slot)>;

  // The slots of a window of `count` jobs on `workers` threads.
  static size_t SlotsFor(size_t count, size_t workers) {
    return std::max<size_t>(1, std::min(workers < 2 ? 1 : workers * slotsPerWorker, count));
  }

  // Jobs 0 to count - 1 on `workers` threads (at most `count`); one worker, or
  // a system that refuses a thread, runs each job on the caller's thread as
  // Next asks for it.
  OrderedWindow(size_t count, size_t workers, Job job)
      : count_(count), job_(std::move(job)), slots_(SlotsFor(count, workers)) {
    if (slots_.size() < 2) return;
    try {
      for (size_t worker = 0; worker < std::min(workers, count); ++worker) {
        threads_.emplace_back([this] { work(); });
      }
    } catch (const std::system_error&) {
      stop();
      stopping_ = false;
      for (Slot& slot : slots_) slot.result.reset();
    }
  }
  ~OrderedWindow() { stop(); }
  OrderedWindow(const OrderedWindow&) = delete;
  OrderedWindow& operator=(const OrderedWindow&) = delete;

  // The next job's result (0 first); it lasts until the next call, which
  // tells the workers that the caller is done with it. At most count calls.
  Result& Next() {
    const size_t index = taken_++;
    Slot& slot = slots_[index % slots_.size()];
    if (threads_.empty()) {
      slot.result.emplace(job_(index, index % slots_.size()));
      return *slot.result;
    }
    std::unique_lock lock(mutex_);
    released_ = index;
    changed_.notify_all();
    changed_.wait(lock, [&] { return slot.readyIndex == index; });
    return *slot.result;
  }

 private:
  struct Slot {
    size_t readyIndex = noIndex;  // the job whose result is below
    std::optional<Result> result;
  };
  static constexpr size_t noIndex = ~size_t{0};
  static constexpr size_t slotsPerWorker = 2;

  void work() {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        // Job `index` reuses the slot of job index - slots.
        changed_.wait(lock, [&] {
          return stopping_ || next_ == count_ || next_ < released_ + slots_.size();
        });
        if (stopping_ || next_ == count_) return;
        index = next_++;
      }
      Result result = job_(index, index % slots_.size());
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[index % slots_.size()];
      slot.result.emplace(std::move(result));
      slot.readyIndex = index;
      changed_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  const size_t count_;
  const Job job_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;      // the next job a worker takes
  size_t released_ = 0;  // results the caller is done with
  size_t taken_ = 0;     // results the caller has asked for
  bool stopping_ = false;
};

}  // namespace zip2apng::frames2apng
