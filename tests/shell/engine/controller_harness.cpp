#include "tests/shell/engine/controller_harness.h"

#include <cstdlib>

namespace quintark::testing {
namespace {

std::optional<std::string> currentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

EngineReady Reports::readyCallback(const std::shared_ptr<Reports>& self) {
  return [self](std::expected<SessionAddress, WindowError> outcome) {
    std::lock_guard guard(self->mutex);
    self->ready.push_back(std::move(outcome));
    self->changed.notify_all();
  };
}

EngineExited Reports::exitedCallback(const std::shared_ptr<Reports>& self) {
  return [self] {
    std::lock_guard guard(self->mutex);
    ++self->exited;
    self->changed.notify_all();
  };
}

bool Reports::waitForReady(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [&] { return !ready.empty(); });
}

bool Reports::waitForExited(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [&] { return exited > 0; });
}

std::size_t Reports::readyCount() {
  std::lock_guard guard(mutex);
  return ready.size();
}

int Reports::exitedCount() {
  std::lock_guard guard(mutex);
  return exited;
}

EngineEnvironment::EngineEnvironment(const std::string& dataDir, const std::string& faults)
    : savedData_(currentValue("QUINTARK_DATA_DIR")), savedFaults_(currentValue("QUINTARK_ENGINE_FAULT")) {
  ::setenv("QUINTARK_DATA_DIR", dataDir.c_str(), 1);
  if (faults.empty()) {
    ::unsetenv("QUINTARK_ENGINE_FAULT");
  } else {
    ::setenv("QUINTARK_ENGINE_FAULT", faults.c_str(), 1);
  }
}

EngineEnvironment::~EngineEnvironment() {
  restore("QUINTARK_DATA_DIR", savedData_);
  restore("QUINTARK_ENGINE_FAULT", savedFaults_);
}

}  // namespace quintark::testing
