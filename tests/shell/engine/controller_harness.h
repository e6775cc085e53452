#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/engine/engine_controller.h"
#include "tests/support/subprocess.h"

namespace quintark::testing {

// What a controller reported, shared with its callbacks (which may run after
// the test body has moved on, so they hold this, never the test's locals).
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::expected<SessionAddress, WindowError>> ready;
  int exited = 0;

  EngineReady readyCallback(const std::shared_ptr<Reports>& self);
  EngineExited exitedCallback(const std::shared_ptr<Reports>& self);

  // Wait until there is at least one ready (or exited) report, up to `limit`.
  bool waitForReady(std::chrono::milliseconds limit);
  bool waitForExited(std::chrono::milliseconds limit);
  std::size_t readyCount();
  int exitedCount();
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
