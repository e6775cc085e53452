#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/engine/engine.h"
#include "shell/engine/engine_output.h"
#include "shell/engine/timer.h"

namespace quintark {

class ChildProcess;
class PipeReader;

// The engine child process: starts "QuintarkEngine" beside the shell, watches
// its standard output for the origin line, reads the private session file
// once, and reports exactly one start-up outcome; reports an exit nobody asked
// for; stops the engine on request. One controller runs one engine once.
//
// Lives in a shared_ptr (create()); every callback of its threads holds it
// weakly and does nothing once it is gone.
class EngineController final : public Engine, public std::enable_shared_from_this<EngineController> {
 public:
  struct Options {
    // How long start-up may take before `ready` reports unavailable.
    std::chrono::milliseconds startupTimeout{std::chrono::seconds(30)};
    // Makes the start-up timeout's timer; empty: a CancellableTimer.
    TimerFactory makeTimer = nullptr;
  };

  static std::shared_ptr<EngineController> create(Options options);
  static std::shared_ptr<EngineController> create() { return create(Options{}); }

  // Joins its reader and timer threads; a running engine is left running
  // (callers stop it first). No callback runs after the controller is gone.
  ~EngineController() override;

  // Throws (returns) invalidEngine, invalidSession or the platform's launch
  // error. Otherwise `ready` and/or `exited` follow on background threads.
  std::expected<void, EngineStartError> start(EngineReady ready, EngineExited exited) override;
  void stop() override;
  // True once the engine has ended (or never ran); an exit it reports has been
  // reported by then.
  bool waitForStop(double seconds = 10.0) override;
  bool hasProcess() const override;
  bool isRunning() const override;

 private:
  struct PassKey {};

 public:
  EngineController(PassKey, Options options);

 private:
  void handleOutput(std::string_view bytes, const EngineReady& ready, const std::filesystem::path& dataURL);
  void handleTimeout(const EngineReady& ready);
  void handleTermination(const EngineExited& exited);
  void cancelTimeout();

  const Options options_;
  // Written only in start(), before any of the threads exists.
  std::shared_ptr<ChildProcess> process_;
  std::unique_ptr<PipeReader> output_;
  std::unique_ptr<Timer> timeout_;

  std::mutex lock_;  // never held while calling out
  EngineOutputScanner outputScanner_;  // the unconsumed output
  bool resolved_ = false;
  bool intentionalStop_ = false;
};

}  // namespace quintark
