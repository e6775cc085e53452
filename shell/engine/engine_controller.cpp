#include "shell/engine/engine_controller.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "shell/engine/cancellable_timer.h"
#include "shell/engine/child_process.h"
#include "shell/engine/engine_location.h"
#include "shell/engine/pipe_reader.h"
#include "shell/common/standard_descriptors.h"
#include "shell/session/private_session.h"

extern char** environ;

namespace quintark {
namespace {

constexpr double kLongestWaitSeconds = 7 * 24 * 3600.0;

// The shell's whole environment with PYTHONUNBUFFERED=1 added or replacing.
std::vector<std::string> engineEnvironment() {
  constexpr std::string_view kUnbuffered = "PYTHONUNBUFFERED=";
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kUnbuffered)) environment.emplace_back(*entry);
  }
  environment.emplace_back("PYTHONUNBUFFERED=1");
  return environment;
}


}  // namespace

std::shared_ptr<EngineController> EngineController::create(Options options) {
  return std::make_shared<EngineController>(PassKey{}, std::move(options));
}

EngineController::EngineController(PassKey, Options options) : options_(std::move(options)) {}

EngineController::~EngineController() = default;

std::expected<void, EngineStartError> EngineController::start(EngineReady ready, EngineExited exited) {
  if (process_) return std::unexpected(std::make_error_code(std::errc::operation_in_progress));
  // A callback may drop the caller's last reference on one of our threads
  // before this returns; until then the controller must stay.
  const auto keepAlive = shared_from_this();

  // 1. The child-process handle and the engine's location.
  auto process = std::make_shared<ChildProcess>();
  const auto engine = engineURL();
  if (!engine) return std::unexpected(engine.error());

  // 2. Executable, arguments, environment and streams.
  const auto pipe = pipeAboveStandardDescriptors();
  if (!pipe) return std::unexpected(pipe.error());
  const auto [readEnd, writeEnd] = *pipe;
  const ChildLaunch launch{
      .executable = *engine,
      .arguments = {"--no-open", "--port", "0", "--parent-pid", std::to_string(::getpid())},
      .environment = engineEnvironment(),
      .standardOutput = writeEnd,
  };

  // 3. From here on the controller has a process (launched or not).
  process_ = process;

  // 4. The data directory; refused means the engine is never launched.
  const auto dataURL = privateDataURL();
  if (!dataURL) {
    ::close(readEnd);
    ::close(writeEnd);
    return std::unexpected(dataURL.error());
  }

  const std::weak_ptr<EngineController> weak = weak_from_this();

  // 5. The output reader; it owns the reading end from now on.
  auto output = PipeReader::create(readEnd, [weak, ready, data = *dataURL](std::string_view bytes) {
    if (const auto self = weak.lock()) self->handleOutput(bytes, ready, data);
  });
  if (!output) {
    ::close(writeEnd);
    return std::unexpected(output.error());
  }
  output_ = std::move(*output);

  // 6. The termination handler.
  process->setTerminationHandler([weak, exited = std::move(exited)] {
    if (const auto self = weak.lock()) self->handleTermination(exited);
  });

  // 7. The start-up timeout, not yet running.
  auto timeoutWork = [weak, ready = std::move(ready)] {
    if (const auto self = weak.lock()) self->handleTimeout(ready);
  };
  timeout_ = options_.makeTimer ? options_.makeTimer(options_.startupTimeout, std::move(timeoutWork))
                                : std::make_unique<CancellableTimer>(options_.startupTimeout, std::move(timeoutWork));

  // 8. Launch. Our copy of the writing end goes right after, so that the
  // reader sees end of file once the engine (and anything it started) is done.
  const auto launched = process->launch(launch);
  ::close(writeEnd);
  if (!launched) return std::unexpected(launched.error());
  output_->start();

  // 9. The timeout counts from the launch.
  timeout_->schedule();
  return {};
}

void EngineController::handleOutput(std::string_view bytes, const EngineReady& ready,
                                    const std::filesystem::path& dataURL) {
  if (bytes.empty()) {  // end of file
    output_->detach();
    return;
  }
  EngineOutputScanner::Outcome outcome;
  {
    std::lock_guard guard(lock_);
    if (resolved_) return;  // after the outcome, output is read and dropped
    outcome = outputScanner_.consume(bytes);
    if (outcome.verdict == EngineOutputScanner::Verdict::needMore) return;  // wait for more output
    resolved_ = true;
  }
  const std::optional<Url>& origin = outcome.origin;
  cancelTimeout();
  if (!origin) {
    ready(std::unexpected(WindowError::unavailable));
    return;
  }
  auto session = readPrivateSession(dataURL, *origin);
  if (session) {
    ready(std::move(*session));
  } else {
    ready(std::unexpected(WindowError::invalidSession));  // the reader's own error stays here
  }
}

void EngineController::handleTimeout(const EngineReady& ready) {
  {
    std::lock_guard guard(lock_);
    if (resolved_) return;
    resolved_ = true;
  }
  ready(std::unexpected(WindowError::unavailable));
}

void EngineController::handleTermination(const EngineExited& exited) {
  cancelTimeout();
  bool stopped;
  {
    std::lock_guard guard(lock_);
    stopped = intentionalStop_;
  }
  if (!stopped) exited();
}

void EngineController::cancelTimeout() {
  if (timeout_) timeout_->cancel();
}

void EngineController::stop() {
  {
    std::lock_guard guard(lock_);
    intentionalStop_ = true;
  }
  cancelTimeout();
  if (process_) process_->terminate();
}

bool EngineController::waitForStop(double seconds) {
  // NaN and negative waits are no wait; absurdly long ones are capped so the
  // deadline cannot overflow the clock.
  const double bounded = seconds > 0.0 ? std::min(seconds, kLongestWaitSeconds) : 0.0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(bounded));
  if (process_) process_->waitUntilEnded(deadline);
  if (output_) output_->detach();
  return !process_ || !process_->isRunning();
}

bool EngineController::hasProcess() const {
  return process_ != nullptr;
}

bool EngineController::isRunning() const {
  return process_ && process_->isRunning();
}

}  // namespace quintark
