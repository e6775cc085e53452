/*
 * Supplies engine-controller tests with three helpers. Reports gathers the outcomes passed to the
 * ready and exited callbacks under one mutex and condition variable, and counts how many callbacks
 * are still alive so a test can wait for them to be dropped. ManualClock hands out timers that
 * fire only when a test calls advance, running due work earliest first with the lock released.
 * EngineEnvironment sets QUINTARK_DATA_DIR and QUINTARK_ENGINE_FAULT for its lifetime and puts
 * back the earlier values, or their absence, when destroyed.
 */
#include "tests/shell/engine/controller_harness.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

namespace quintark::testing {
namespace {

// Returns nullopt for an unset variable, keeping it distinct from one set to empty.
std::optional<std::string> currentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A variable that was unset before is unset again rather than set to empty.
void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// Shared by every copy of one callback: counts it as held until the last copy goes.
class Held {
 public:
  // One Held is shared by all copies of a callback, so the count drops, and waiters wake, only
  // when the last copy is destroyed.
  explicit Held(std::shared_ptr<Reports> reports) : reports_(std::move(reports)) {
    std::lock_guard guard(reports_->mutex);
    ++reports_->callbacksHeld;
  }
  ~Held() {
    std::lock_guard guard(reports_->mutex);
    --reports_->callbacksHeld;
    reports_->changed.notify_all();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  std::shared_ptr<Reports> reports_;
};

}  // namespace

EngineReady Reports::readyCallback(const std::shared_ptr<Reports>& self) {
  // held is never used in the body; it exists only so its lifetime follows the callback's copies.
  return [self, held = std::make_shared<Held>(self)](std::expected<SessionAddress, WindowError> outcome) {
    std::lock_guard guard(self->mutex);
    self->ready.push_back(std::move(outcome));
    self->changed.notify_all();
  };
}

EngineExited Reports::exitedCallback(const std::shared_ptr<Reports>& self) {
  return [self, held = std::make_shared<Held>(self)] {
    std::lock_guard guard(self->mutex);
    ++self->exited;
    self->changed.notify_all();
  };
}

// Returns false if fewer than count outcomes have arrived when the limit runs out.
bool Reports::waitForReady(std::chrono::milliseconds limit, std::size_t count) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [&] { return ready.size() >= count; });
}

bool Reports::waitUntilCallbacksReleased(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [&] { return callbacksHeld == 0; });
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

// ---- ManualClock ------------------------------------------------------------

struct ManualClock::State {
  struct Entry {
    std::chrono::milliseconds delay;
    // Timers that are created but never scheduled never fire.
    std::optional<std::chrono::milliseconds> due;  // set by schedule()
    std::function<void()> work;                     // empty once run or cancelled
  };
  std::mutex mutex;
  std::chrono::milliseconds now{0};
  // Weak pointers let a destroyed timer's entry drop out of advance without extra bookkeeping.
  std::vector<std::weak_ptr<Entry>> entries;
};

namespace {

class ManualTimer final : public Timer {
 public:
  ManualTimer(std::shared_ptr<ManualClock::State> clock, std::shared_ptr<ManualClock::State::Entry> entry)
      : clock_(std::move(clock)), entry_(std::move(entry)) {}
  ~ManualTimer() override { cancel(); }

  void schedule() override {
    std::lock_guard guard(clock_->mutex);
    // A second schedule keeps the first due time.
    if (!entry_->due) entry_->due = clock_->now + entry_->delay;
  }
  void cancel() override {
    // Declared before the guard, so the cleared work, with whatever it captured, is destroyed
    // after the mutex is released.
    std::function<void()> released;
    std::lock_guard guard(clock_->mutex);
    released = std::exchange(entry_->work, nullptr);
  }

 private:
  std::shared_ptr<ManualClock::State> clock_;
  std::shared_ptr<ManualClock::State::Entry> entry_;
};

}  // namespace

ManualClock::ManualClock() : state_(std::make_shared<State>()) {}

TimerFactory ManualClock::timers() {
  return [clock = state_](std::chrono::milliseconds delay, std::function<void()> work) -> std::unique_ptr<Timer> {
    auto entry = std::make_shared<State::Entry>(State::Entry{delay, std::nullopt, std::move(work)});
    {
      std::lock_guard guard(clock->mutex);
      clock->entries.push_back(entry);
    }
    return std::make_unique<ManualTimer>(clock, std::move(entry));
  };
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::unique_lock lock(state_->mutex);
  // The target is fixed up front; work that schedules more timers due by then is run in the same
  // advance.
  const std::chrono::milliseconds until = state_->now + by;
  while (true) {
    std::shared_ptr<State::Entry> next;
    for (const std::weak_ptr<State::Entry>& weak : state_->entries) {
      const std::shared_ptr<State::Entry> entry = weak.lock();
      if (!entry || !entry->due || !entry->work || *entry->due > until) continue;
      // The earliest due time wins; on a tie the entry created first runs, since the comparison is
      // strict.
      if (!next || *entry->due < *next->due) next = entry;
    }
    if (!next) break;
    // now moves to the entry's due time, so timers scheduled from inside the work count from
    // there; max keeps now from going backwards.
    state_->now = std::max(state_->now, *next->due);
    std::function<void()> work = std::exchange(next->work, nullptr);
    // Running work unlocked lets it create, schedule or cancel timers without deadlocking.
    // Example: from 0, advance(3000) runs a 1000 ms timer at 1000; if it schedules 1500 ms, that
    // runs at 2500; now then ends at 3000.
    lock.unlock();
    work();
    lock.lock();
  }
  state_->now = until;
}

// Both previous values are captured before any are changed, so the destructor can put them back.
EngineEnvironment::EngineEnvironment(const std::string& dataDir, const std::string& faults)
    : savedData_(currentValue("QUINTARK_DATA_DIR")), savedFaults_(currentValue("QUINTARK_ENGINE_FAULT")) {
  ::setenv("QUINTARK_DATA_DIR", dataDir.c_str(), 1);
  // Empty faults unsets the variable rather than setting it to empty text.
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
