// A window of jobs run on worker threads, their results handed to the caller
// strictly in order: job i runs on worker i mod W (W the window's width) in
// slot i mod W, and not before the caller is done with result i - W. So at
// most W results, and whatever each slot holds, exist at once, and the caller,
// waiting for result i after it is done with every result before it, never
// waits for a worker that is itself waiting.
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
  // Result of job `index`, run in `slot` (below the width).
  using Job = std::function<Result(size_t index, size_t slot)>;

  // Jobs 0 to count - 1 on `width` workers (at most `count`); a width of 1, or
  // a system that refuses a thread, runs each job on the caller's thread as
  // Next asks for it.
  OrderedWindow(size_t count, size_t width, Job job)
      : count_(count), job_(std::move(job)), slots_(std::max<size_t>(1, std::min(width, count))) {
    if (slots_.size() < 2) return;
    try {
      for (size_t worker = 0; worker < slots_.size(); ++worker) {
        threads_.emplace_back([this, worker] { work(worker); });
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

  // The slots the jobs run in.
  size_t Width() const { return slots_.size(); }

  // The next job's result (0 first); it lasts until the next call, which
  // tells its worker that the caller is done with it. At most count calls.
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

  void work(size_t worker) {
    const size_t width = slots_.size();
    Slot& slot = slots_[worker];
    for (size_t index = worker; index < count_; index += width) {
      {
        std::unique_lock lock(mutex_);
        // Job `index` reuses the slot of job index - width.
        changed_.wait(lock, [&] { return stopping_ || index < released_ + width; });
        if (stopping_) return;
      }
      Result result = job_(index, worker);
      std::lock_guard lock(mutex_);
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
  size_t released_ = 0;  // results the caller is done with
  size_t taken_ = 0;     // results the caller has asked for
  bool stopping_ = false;
};

}  // namespace zip2apng::frames2apng
