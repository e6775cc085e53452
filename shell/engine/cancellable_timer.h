#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "shell/engine/timer.h"

namespace quintark {

// The Timer on a thread of its own, against the steady clock.
class CancellableTimer final : public Timer {
 public:
  CancellableTimer(std::chrono::milliseconds delay, std::function<void()> work);
  // Cancels, then waits for the thread unless this is the thread itself.
  ~CancellableTimer() override;
  CancellableTimer(const CancellableTimer&) = delete;
  CancellableTimer& operator=(const CancellableTimer&) = delete;

  void schedule() override;
  void cancel() override;

  struct State;  // shared with the timer thread

 private:
  std::chrono::milliseconds delay_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace quintark
