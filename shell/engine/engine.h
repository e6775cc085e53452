#pragma once

#include <expected>
#include <functional>
#include <system_error>
#include <variant>

#include "shell/session/session_address.h"
#include "shell/common/window_error.h"

namespace quintark {

// Why the engine could not be started: one of our refusals (invalidEngine,
// invalidSession) or the platform's launch error.
using EngineStartError = std::variant<WindowError, std::error_code>;

// Outcome of start-up: the session, or why there is none. Called at most once,
// on a background thread.
using EngineReady = std::function<void(std::expected<SessionAddress, WindowError>)>;
// The engine ended without a stop request. Called at most once, on a background thread.
using EngineExited = std::function<void()>;

// The engine child process as the window and the backend check see it.
// EngineController is the real one; tests substitute their own.
class Engine {
 public:
  virtual ~Engine() = default;

  virtual std::expected<void, EngineStartError> start(EngineReady ready, EngineExited exited) = 0;
  // Asks a running engine to terminate (SIGTERM). Idempotent; never a forced kill.
  virtual void stop() = 0;
  // Waits up to `seconds` for the engine to end, waking when it does; true
  // when it is not running (or never ran).
  virtual bool waitForStop(double seconds = 10.0) = 0;
  // A child process was created by start (launched or not).
  virtual bool hasProcess() const = 0;
  // The child process exists and has not ended.
  virtual bool isRunning() const = 0;
};

}  // namespace quintark
