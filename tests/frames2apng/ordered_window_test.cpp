// The window hands results over in order, never lets a job into a slot whose
// result the caller still holds, and keeps idle workers busy with later jobs
// while an earlier one is slow.
#include "frames2apng/ordered_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zip2apng::frames2apng {
namespace {

using namespace std::chrono_literals;

struct Shape {
  size_t count;
  size_t workers;
};

TEST(OrderedWindow, ResultsInOrderAndNoSlotReusedWhileHeld) {
  for (const Shape shape : {Shape{0, 4}, Shape{1, 1}, Shape{9, 1}, Shape{3, 8}, Shape{40, 2},
                            Shape{97, 4}, Shape{64, 15}}) {
    SCOPED_TRACE(testing::Message() << shape.count << " jobs, " << shape.workers << " workers");
    const size_t slots = OrderedWindow<size_t>::SlotsFor(shape.count, shape.workers);
    ASSERT_GE(slots, 1U);
    // What each slot holds: the job that last wrote into it.
    std::vector<std::atomic<size_t>> occupant(slots);
    std::atomic<size_t> done = 0;  // results the caller is done with
    std::atomic<size_t> misplaced = 0, early = 0;
    OrderedWindow<size_t> window(shape.count, shape.workers, [&](size_t index, size_t slot) {
      if (slot != index % slots) ++misplaced;
      if (index >= done + slots) ++early;
      occupant[slot] = index;
      // Jobs of uneven length, so that workers overtake one another.
      std::this_thread::sleep_for(std::chrono::microseconds(index % 3 == 0 ? 300 : 20));
      occupant[slot] = index;
      return index;
    });
    for (size_t i = 0; i < shape.count; ++i) {
      EXPECT_EQ(window.Next(), i);
      // The caller takes its time with the result, as a writer does.
      std::this_thread::sleep_for(50us);
      EXPECT_EQ(occupant[i % slots].load(), i);
      done = i + 1;
    }
    EXPECT_EQ(misplaced, 0U);
    EXPECT_EQ(early, 0U) << "a job started before its slot's last result was done with";
  }
}

// While job 0 is slow, the other workers run every job the window has room for.
TEST(OrderedWindow, IdleWorkersGoOnPastASlowJob) {
  constexpr size_t workers = 3;
  const size_t slots = OrderedWindow<int>::SlotsFor(100, workers);
  ASSERT_GT(slots, workers);
  std::mutex mutex;
  std::condition_variable changed;
  size_t finished = 0;
  bool othersDone = false;
  OrderedWindow<int> window(100, workers, [&](size_t index, size_t) {
    std::unique_lock lock(mutex);
    if (index == 0) {
      othersDone = changed.wait_for(lock, 10s, [&] { return finished == slots - 1; });
      return 0;
    }
    ++finished;
    changed.notify_all();
    return static_cast<int>(index);
  });
  EXPECT_EQ(window.Next(), 0);
  EXPECT_TRUE(othersDone) << "jobs 1 to " << slots - 1 << " waited for job 0";
  for (int i = 1; i < 100; ++i) EXPECT_EQ(window.Next(), i);
}

}  // namespace
}  // namespace zip2apng::frames2apng
