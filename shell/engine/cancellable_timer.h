#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace quintark {

// One piece of work that runs once on its own thread after a delay, unless it
// is cancelled first. Cancelling is thread-safe and may come from the work
// itself; it does not interrupt work that has already begun.
class CancellableTimer {
 public:
  CancellableTimer(std::chrono::milliseconds delay, std::function<void()> work);
  // Cancels, then waits for the thread unless this is the thread itself.
  ~CancellableTimer();
  CancellableTimer(const CancellableTimer&) = delete;
  CancellableTimer& operator=(const CancellableTimer&) = delete;

  // Starts the countdown now; at most once.
  void schedule();
  void cancel();

  struct State;  // shared with the timer thread

 private:
  std::chrono::milliseconds delay_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quintark
