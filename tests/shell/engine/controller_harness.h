#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/engine/engine_controller.h"
#include "shell/engine/timer.h"
#include "tests/support/subprocess.h"

namespace quintark::testing {

// What a controller reported, shared with its callbacks (which may run after
// the test body has moved on, so they hold this, never the test's locals).
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::expected<SessionAddress, WindowError>> ready;
  int exited = 0;
  int callbacksHeld = 0;  // callbacks handed out of which some copy still exists

  EngineReady readyCallback(const std::shared_ptr<Reports>& self);
  EngineExited exitedCallback(const std::shared_ptr<Reports>& self);

  // Wait until there are at least `count` ready reports (or one exited report), up to `limit`.
  bool waitForReady(std::chrono::milliseconds limit, std::size_t count = 1);
  bool waitForExited(std::chrono::milliseconds limit);
  // Waits until every copy of every callback handed out is gone, up to
  // `limit`: the controller and all its threads have let go of them, so
  // nothing more can ever be reported.
  bool waitUntilCallbacksReleased(std::chrono::milliseconds limit);
  std::size_t readyCount();
  int exitedCount();
};

// Timers on a clock the test moves (EngineController::Options::makeTimer). A
// timer's work runs on the test's thread, inside advance(), once the clock
// has passed its deadline; a cancelled or destroyed timer never runs.
class ManualClock {
 public:
  ManualClock();
  TimerFactory timers();
  // Moves the clock on by `by`, running each timer that falls due meanwhile.
  void advance(std::chrono::milliseconds by);

  struct State;  // shared with the timers

 private:
  std::shared_ptr<State> state_;
};

// Sets QUINTARK_DATA_DIR and QUINTARK_ENGINE_FAULT for the engines that the
// controller starts (they inherit the environment) and restores both after.
class EngineEnvironment {
 public:
  EngineEnvironment(const std::string& dataDir, const std::string& faults);
  ~EngineEnvironment();

 private:
  std::optional<std::string> savedData_;
  std::optional<std::string> savedFaults_;
};

}  // namespace quintark::testing
