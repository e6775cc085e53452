#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quintark {

// One piece of work that runs once after a delay, unless it is cancelled
// first: the seam between the engine controller and the clock.
// CancellableTimer counts on its own thread; tests move a clock of their own.
class Timer {
 public:
  virtual ~Timer() = default;

  // Starts the countdown now; at most once.
  virtual void schedule() = 0;
  // Thread-safe, and may come from the work itself; it does not interrupt
  // work that has already begun.
  virtual void cancel() = 0;
};

// Makes the timer that runs `work` once `delay` has passed after schedule().
using TimerFactory = std::function<std::unique_ptr<Timer>(std::chrono::milliseconds delay, std::function<void()> work)>;

}  // namespace quintark
