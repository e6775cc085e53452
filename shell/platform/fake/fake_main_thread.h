#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "shell/platform/main_thread.h"

namespace quintark::platform::fake {

// A main thread driven by the test: a manual clock and a queue of work.
// Nothing runs until the test drains the queue or advances the clock.
class FakeMainThread final : public MainThread {
 public:
  void dispatch(std::function<void()> work) override;
  void dispatchAfter(double seconds, std::function<void()> work) override;
  // Runs what is due, moving the clock on to the next item each time, until
  // `done` holds or the clock has moved `seconds`.
  bool waitFor(const std::function<bool()>& done, double seconds) override;

  // Seconds since the fake started.
  double now() const;
  // Runs every item due now (including those queued while running), in order
  // of due time and then of queueing. Returns how many ran.
  std::size_t runUntilIdle();
  // Moves the clock forward by `seconds`, running each item when its time comes.
  void advance(double seconds);

 private:
  // The due time of the earliest item, or a negative value when none.
  double nextDueTime() const;

  struct Item {
    double due;
    std::uint64_t order;
    std::function<void()> work;
  };
  bool popDue(double until, std::function<void()>& work);

  mutable std::mutex mutex_;  // engine callbacks may queue from other threads
  double now_ = 0;
  std::uint64_t nextOrder_ = 0;
  std::vector<Item> items_;
};

}  // namespace quintark::platform::fake
