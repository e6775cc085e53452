#include "shell/diagnostics/backend_check.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <semaphore>
#include <thread>

#include "shell/engine/engine_controller.h"
#include "shell/common/output_line.h"
#include "shell/diagnostics/page_fetcher.h"
#include "shell/diagnostics/page_probe.h"

namespace quintark {
namespace {

constexpr auto kOverallWait = std::chrono::seconds(45);
constexpr double kStopWaitSeconds = 10.0;

// What the background completions share with the waiting main thread. Held by
// shared_ptr everywhere, so a completion that arrives after the main thread
// has given up still finds it alive.
struct Probe {
  enum class Verdict { waiting, passed, closed };

  std::counting_semaphore<> done{0};
  std::atomic<Verdict> verdict{Verdict::waiting};
  // The HTTP client, loaded by the main thread while the engine starts; read
  // only once `loaded` has opened (none when the module could not be loaded).
  std::optional<PageFetcher> fetcher;
  std::latch loaded{1};

  // A pass counts only while the main thread still waits for it.
  void pass() {
    Verdict expected = Verdict::waiting;
    verdict.compare_exchange_strong(expected, Verdict::passed);
  }
  // Ends the waiting: from now on nothing changes the outcome.
  bool close() { return verdict.exchange(Verdict::closed) == Verdict::passed; }
};

}  // namespace

int backendCheck() {
  const char* dataDir = std::getenv("QUINTARK_DATA_DIR");
  if (dataDir == nullptr || dataDir[0] != '/') {
    printOutputLine("{\"backend_check\":false}");
    return 1;
  }
  const auto engine = EngineController::create();
  const auto probe = std::make_shared<Probe>();

  const auto started = engine->start(
      [probe](std::expected<SessionAddress, WindowError> outcome) {
        if (!outcome) {
          probe->done.release();
          return;
        }
        // The request runs on its own thread; the controller's reader goes on.
        std::thread([probe, session = *outcome] {
          probe->loaded.wait();
          if (probe->fetcher && probeTrustedPage(*probe->fetcher, session)) probe->pass();
          probe->done.release();
        }).detach();
      },
      [probe] { probe->done.release(); });

  // The HTTP client loads while the engine starts up.
  auto fetcher = PageFetcher::loadFromBundle();
  if (fetcher) {
    probe->fetcher = std::move(*fetcher);
  } else {
    std::fprintf(stderr, "Quintark: %s\n", fetcher.error().c_str());
  }
  probe->loaded.count_down();

  if (started) {
    // A timed-out wait is not an error of its own.
    [[maybe_unused]] const bool signalled = probe->done.try_acquire_for(kOverallWait);
  }
  const bool backendOk = probe->close();

  engine->stop();
  const bool graceful = engine->waitForStop(kStopWaitSeconds);

  const std::string line = std::string("{\"backend_check\":") + (backendOk ? "true" : "false") +
                           ",\"graceful_exit\":" + (graceful ? "true" : "false") + "}";
  const bool printed = printOutputLine(line);
  return backendOk && graceful && printed ? 0 : 1;
}

}  // namespace quintark
