#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/engine/engine.h"

namespace quintark {

// An engine launched before anyone listens: begin() starts it at once, and the
// outcome it reports meanwhile (the session or an error, an exit) is kept and
// handed to whoever calls start() later, in the order it happened. Lets the
// engine start up while the window is being built; the window's launch
// sequence is that of any engine: it calls start() and waits for `ready`.
class EarlyEngine final : public Engine {
 public:
  explicit EarlyEngine(std::shared_ptr<Engine> engine);

  // Starts the engine now. Called once, before start().
  void begin();

  // Returns begin()'s error, if any; otherwise delivers what is already known
  // (on the calling thread) and the rest as it comes (on the engine's threads).
  std::expected<void, EngineStartError> start(EngineReady ready, EngineExited exited) override;
  void stop() override;
  bool waitForStop(double seconds = 10.0) override;
  bool hasProcess() const override;
  bool isRunning() const override;

 private:
  struct State;
  std::shared_ptr<Engine> engine_;
  // Shared with the engine's callbacks, which may outlive this object.
  std::shared_ptr<State> state_;
  std::optional<std::expected<void, EngineStartError>> begun_;
};

}  // namespace quintark
