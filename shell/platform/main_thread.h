#pragma once

#include <functional>

namespace quintark::platform {

// The main thread's run loop. Every delegate callback, panel, alert and timer
// of the shell runs there.
class MainThread {
 public:
  virtual ~MainThread() = default;

  // Queues `work` to run on the main thread after the current event. Safe to
  // call from any thread; work queued from one thread runs in the order queued.
  virtual void dispatch(std::function<void()> work) = 0;
  // Runs `work` on the main thread `seconds` from now. Safe from any thread.
  virtual void dispatchAfter(double seconds, std::function<void()> work) = 0;
  // On the main thread: handles its events, nested inside the current one,
  // until `done` holds or `seconds` have passed; true when `done` holds. For
  // termination, where the caller has nothing left to do but wait for the
  // platform's last reports.
  virtual bool waitFor(const std::function<bool()>& done, double seconds) = 0;
};

}  // namespace quintark::platform
