#include "shell/engine/early_engine.h"

#include <utility>

namespace quintark {

struct EarlyEngine::State {
  std::mutex lock;
  bool claimed = false;    // start() has been called
  bool listening = false;  // ... and has handed over everything kept before it
  EngineReady ready;
  EngineExited exited;
  std::optional<std::expected<SessionAddress, WindowError>> outcome;  // kept until listening
  bool exitedEarly = false;                                           // kept until listening

  void report(std::expected<SessionAddress, WindowError> value) {
    std::unique_lock guard(lock);
    if (!listening) {
      outcome = std::move(value);
      return;
    }
    EngineReady callback = ready;
    guard.unlock();
    if (callback) callback(std::move(value));
  }

  void reportExit() {
    std::unique_lock guard(lock);
    if (!listening) {
      exitedEarly = true;
      return;
    }
    EngineExited callback = exited;
    guard.unlock();
    if (callback) callback();
  }
};

EarlyEngine::EarlyEngine(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), state_(std::make_shared<State>()) {}

void EarlyEngine::begin() {
  if (begun_) return;
  std::weak_ptr<State> weak = state_;
  begun_ = engine_->start(
      [weak](std::expected<SessionAddress, WindowError> outcome) {
        if (auto state = weak.lock()) state->report(std::move(outcome));
      },
      [weak] {
        if (auto state = weak.lock()) state->reportExit();
      });
}

std::expected<void, EngineStartError> EarlyEngine::start(EngineReady ready, EngineExited exited) {
  begin();
  if (!*begun_) return *begun_;
  {
    std::lock_guard guard(state_->lock);
    if (state_->claimed) return {};  // handed over once; later callers hear nothing
    state_->claimed = true;
    state_->ready = ready;
    state_->exited = exited;
  }
  // Hand over what was kept, outside the lock and in the order it came (an
  // engine reports its outcome before it can be seen to exit). Reports that
  // arrive meanwhile are kept too and picked up by the next turn.
  while (true) {
    std::optional<std::expected<SessionAddress, WindowError>> outcome;
    bool exitedEarly = false;
    {
      std::lock_guard guard(state_->lock);
      outcome = std::exchange(state_->outcome, std::nullopt);
      exitedEarly = std::exchange(state_->exitedEarly, false);
      if (!outcome && !exitedEarly) {
        state_->listening = true;
        return {};
      }
    }
    if (outcome && ready) ready(std::move(*outcome));
    if (exitedEarly && exited) exited();
  }
}

void EarlyEngine::stop() { engine_->stop(); }
bool EarlyEngine::waitForStop(double seconds) { return engine_->waitForStop(seconds); }
bool EarlyEngine::hasProcess() const { return engine_->hasProcess(); }
bool EarlyEngine::isRunning() const { return engine_->isRunning(); }

}  // namespace quintark
