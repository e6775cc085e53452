// EngineController against the stand-in engine and its faults. The start-up
// timeout runs on a clock the tests move; that nothing more is reported is
// proven by the controller letting go of the callbacks, never by a pause.
#include "shell/engine/engine_controller.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/engine/engine_location.h"
#include "tests/shell/engine/controller_harness.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/files.h"

namespace quintark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto kStartupTimeout = EngineController::Options{}.startupTimeout;
// waitForStop takes seconds.
constexpr double kHangSeconds = std::chrono::duration<double>(kHangLimit).count();

std::vector<std::string> nulSeparated(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    items.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

class EngineControllerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& controller : started_) {
      controller->stop();
      controller->waitForStop(5.0);
    }
    killChildEngines();
  }

  // Starts a controller with the given faults, its start-up timeout on the
  // test's clock; the test keeps the controller.
  std::shared_ptr<EngineController> start(const std::string& faults) {
    EngineEnvironment environment(data_, faults);
    auto controller = EngineController::create({.makeTimer = clock_.timers()});
    const auto started = controller->start(reports_->readyCallback(reports_), reports_->exitedCallback(reports_));
    EXPECT_TRUE(started.has_value());
    started_.push_back(controller);
    return controller;
  }

  SessionAddress waitForSession() {
    EXPECT_TRUE(reports_->waitForReady(10s));
    std::lock_guard guard(reports_->mutex);
    if (reports_->ready.empty() || !reports_->ready.front()) throw std::runtime_error("no session");
    return *reports_->ready.front();
  }

  // Lets go of a controller and waits until it and its threads have let go
  // of the callbacks too: nothing it could still report can come after this.
  void releaseAndWaitForSilence(std::shared_ptr<EngineController>& controller) {
    std::erase(started_, controller);
    controller.reset();
    EXPECT_TRUE(reports_->waitUntilCallbacksReleased(kHangLimit)) << "a callback is still held";
  }

  TempDir temp_;
  ManualClock clock_;
  std::string data_ = temp_ / "data";
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::vector<std::shared_ptr<EngineController>> started_;
};

TEST_F(EngineControllerTest, DeliversTheSessionOfAWellBehavedEngine) {
  const auto controller = start("");
  const SessionAddress session = waitForSession();

  const auto file = nlohmann::json::parse(readFile(data_ + "/session/.access.json"));
  const std::string origin = "http://127.0.0.1:" + std::to_string(file.at("port").get<int>()) + "/";
  EXPECT_EQ(session.origin().text(), origin);
  EXPECT_EQ(session.bootstrap().text(), origin + "?unlock=" + file.at("bootstrap_key").get<std::string>());
  EXPECT_TRUE(controller->hasProcess());
  EXPECT_TRUE(controller->isRunning());

  // One engine per controller.
  const auto again = controller->start([](auto) {}, [] {});
  EXPECT_FALSE(again.has_value());

  // The start-up timeout's moment passes without a second outcome.
  clock_.advance(kStartupTimeout);
  EXPECT_EQ(reports_->readyCount(), 1u);
  EXPECT_EQ(reports_->exitedCount(), 0);
}

struct OutputCase {
  const char* name;
  const char* faults;
  std::optional<WindowError> error;  // none: a session
  bool byTimeout;                    // the engine's output decides nothing: the timeout does
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.faults; }

class EngineOutputTest : public EngineControllerTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(EngineOutputTest, DecidesTheOutcome) {
  const OutputCase& c = GetParam();
  const auto controller = start(c.faults);
  if (c.byTimeout) {
    // The engine has written its session file, and prints (or leaves out) its
    // origin line right after; up to the timeout's moment nothing is decided.
    ASSERT_TRUE(waitForFile(data_ + "/session/.access.json"));
    clock_.advance(kStartupTimeout - 1ms);
    EXPECT_EQ(reports_->readyCount(), 0u);
    clock_.advance(1ms);
  }
  ASSERT_TRUE(reports_->waitForReady(15s));
  {
    std::lock_guard guard(reports_->mutex);
    const auto& outcome = reports_->ready.front();
    if (c.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *c.error);
    } else {
      EXPECT_TRUE(outcome.has_value());
    }
  }
  // Whatever the outcome, the engine is still there until someone stops it,
  // and nothing more is reported, the timeout's moment passed included.
  clock_.advance(kStartupTimeout);
  EXPECT_EQ(reports_->readyCount(), 1u);
  EXPECT_EQ(reports_->exitedCount(), 0);
  EXPECT_TRUE(controller->isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineOutputTest,
    ::testing::Values(
        // Many short lines (over 64 KiB in all) do not count against the limit.
        OutputCase{"NoiseBeforeTheOrigin", "noise-lines", std::nullopt, false},
        // Full pipes of short lines, each arrival cutting a line in two.
        OutputCase{"BurstOfShortLinesBeforeTheOrigin", "short-line-burst", std::nullopt, false},
        OutputCase{"OriginSplitAcrossTwoWrites", "split-origin", std::nullopt, false},
        OutputCase{"OriginEndedByCrLf", "origin-crlf", WindowError::unavailable, true},
        OutputCase{"OriginWithoutLineFeed", "origin-no-lf", WindowError::unavailable, true},
        OutputCase{"NoOutputAtAll", "no-origin", WindowError::unavailable, true},
        // Decided by the limit, long before the 30 s timeout.
        OutputCase{"SeventyThousandBytesWithoutLineFeed", "long-line", WindowError::unavailable, false},
        // 40000 bytes left over, then one arrival that ends that line and
        // brings the origin line and 30000 bytes more: the long line leaves
        // once complete, and what follows the origin line is never examined.
        OutputCase{"OriginAfterALongLineInOneArrival", "origin-in-large-arrival", std::nullopt, false},
        // A second origin line and a long unfinished line after the first
        // origin line are never examined.
        OutputCase{"OutputAfterTheOriginLine", "output-after-origin", std::nullopt, false},
        OutputCase{"SessionFileReadableByOthers", "session-mode-0644", WindowError::invalidSession, false},
        OutputCase{"SessionFileWithAnExtraKey", "session-extra-key", WindowError::invalidSession, false},
        OutputCase{"NoSessionFile", "no-session-file", WindowError::invalidSession, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineControllerTest, EarlyExitIsReportedAndNoTimeoutFollows) {
  const auto controller = start("exit-early");
  ASSERT_TRUE(reports_->waitForExited(kHangLimit));
  clock_.advance(2 * kStartupTimeout);
  EXPECT_EQ(reports_->readyCount(), 0u);
  EXPECT_EQ(reports_->exitedCount(), 1);
  EXPECT_FALSE(controller->isRunning());
  EXPECT_TRUE(controller->waitForStop(0.0));
}

TEST_F(EngineControllerTest, AnExitAfterReadyIsReported) {
  const auto controller = start("");
  waitForSession();
  const auto engines = childEngines();
  ASSERT_EQ(engines.size(), 1u);
  ::kill(engines.front(), SIGKILL);
  ASSERT_TRUE(reports_->waitForExited(10s));
  EXPECT_FALSE(controller->isRunning());
  EXPECT_EQ(reports_->exitedCount(), 1);
}

TEST_F(EngineControllerTest, StopThenExitReportsNothingAndTheWaitEndsPromptly) {
  auto controller = start("");
  waitForSession();
  controller->stop();
  // The wait ends at the exit, not at its limit.
  const auto begin = Clock::now();
  EXPECT_TRUE(controller->waitForStop(kHangSeconds));
  EXPECT_LT(Clock::now() - begin, kHangLimit / 2);
  EXPECT_FALSE(controller->isRunning());
  controller->stop();  // idempotent, and never signals the reaped id
  releaseAndWaitForSilence(controller);
  EXPECT_EQ(reports_->exitedCount(), 0);
}

TEST_F(EngineControllerTest, StopDuringStartUpSuppressesOnlyTheExit) {
  // An engine that outlives the request, so that only the stop can have
  // cancelled the timeout.
  auto controller = start("no-origin,ignore-sigterm");
  controller->stop();
  clock_.advance(2 * kStartupTimeout);
  EXPECT_EQ(reports_->readyCount(), 0u);  // the timeout was cancelled by the stop
  killChildEngines();
  EXPECT_TRUE(controller->waitForStop(10.0));
  EXPECT_EQ(reports_->exitedCount(), 0);
  releaseAndWaitForSilence(controller);
  EXPECT_EQ(reports_->exitedCount(), 0);
  EXPECT_EQ(reports_->readyCount(), 0u);
}

TEST_F(EngineControllerTest, WaitForStopGivesUpOnAnEngineThatIgnoresTheRequest) {
  auto controller = start("ignore-sigterm");
  waitForSession();
  controller->stop();
  const auto begin = Clock::now();
  EXPECT_FALSE(controller->waitForStop(1.0));
  EXPECT_GE(Clock::now() - begin, 950ms);
  EXPECT_TRUE(controller->isRunning());

  killChildEngines();
  EXPECT_TRUE(controller->waitForStop(5.0));
  releaseAndWaitForSilence(controller);
  EXPECT_EQ(reports_->exitedCount(), 0);  // it was asked to stop
}

// The engine's helpers belong to it: they go when it is stopped, even one that
// ignores SIGTERM, and when it ends by itself.
TEST_F(EngineControllerTest, WhatTheEngineStartedEndsWithIt) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "ended by itself");
    reports_ = std::make_shared<Reports>();
    const auto controller = start("stubborn-helper");
    waitForSession();
    const auto engines = childEngines();
    ASSERT_EQ(engines.size(), 1u);
    const auto helpers = childrenOf(engines.front());
    ASSERT_EQ(helpers.size(), 1u);
    if (stopped) {
      controller->stop();
      EXPECT_TRUE(controller->waitForStop(10.0));
    } else {
      ::kill(engines.front(), SIGKILL);
      EXPECT_TRUE(reports_->waitForExited(60s));
    }
    EXPECT_TRUE(waitForProcessEnd(helpers.front(), 60s));
    if (!processEnded(helpers.front())) ::kill(helpers.front(), SIGKILL);  // when the check failed
  }
}

TEST_F(EngineControllerTest, RefusedDataDirectoryRunsNoEngine) {
  for (const std::string value : {"relative/data", ""}) {
    EngineEnvironment environment(value, "");
    auto controller = EngineController::create({.makeTimer = clock_.timers()});
    const auto started =
        controller->start(reports_->readyCallback(reports_), reports_->exitedCallback(reports_));
    ASSERT_FALSE(started.has_value()) << value;
    ASSERT_TRUE(std::holds_alternative<WindowError>(started.error()));
    EXPECT_EQ(std::get<WindowError>(started.error()), WindowError::invalidSession);
    EXPECT_TRUE(controller->hasProcess());
    EXPECT_FALSE(controller->isRunning());
    const auto begin = Clock::now();
    EXPECT_TRUE(controller->waitForStop(kHangSeconds));
    EXPECT_LT(Clock::now() - begin, kHangLimit / 2);
    clock_.advance(2 * kStartupTimeout);
    releaseAndWaitForSilence(controller);
  }
  EXPECT_TRUE(childEngines().empty());
  EXPECT_EQ(reports_->readyCount(), 0u);
  EXPECT_EQ(reports_->exitedCount(), 0);
}

TEST_F(EngineControllerTest, MissingEngineIsInvalidEngine) {
  const std::string shellWithoutEngine = temp_ / "Quintark";
  useShellExecutable(shellWithoutEngine);
  EngineEnvironment environment(data_, "");
  const auto controller = EngineController::create();
  const auto started = controller->start(reports_->readyCallback(reports_), reports_->exitedCallback(reports_));
  const std::string bundleShell = bundleMacOS() + "/Quintark";
  useShellExecutable(bundleShell);

  ASSERT_FALSE(started.has_value());
  ASSERT_TRUE(std::holds_alternative<WindowError>(started.error()));
  EXPECT_EQ(std::get<WindowError>(started.error()), WindowError::invalidEngine);
  EXPECT_FALSE(controller->hasProcess());
  EXPECT_TRUE(controller->waitForStop(10.0));
  EXPECT_FALSE(std::filesystem::exists(data_));
}

TEST_F(EngineControllerTest, ALaunchThePlatformRefusesIsItsError) {
  // Executable, so it passes the location checks, but exec cannot run it.
  const std::string folder = temp_ / "MacOS";
  std::filesystem::create_directory(folder);
  writeTextFile(folder + "/QuintarkEngine", "#!/nonexistent/interpreter\n", 0700);
  const std::string shell = folder + "/Quintark";
  useShellExecutable(shell);
  EngineEnvironment environment(data_, "");
  auto controller = EngineController::create({.makeTimer = clock_.timers()});
  const auto started = controller->start(reports_->readyCallback(reports_), reports_->exitedCallback(reports_));
  const std::string bundleShell = bundleMacOS() + "/Quintark";
  useShellExecutable(bundleShell);

  ASSERT_FALSE(started.has_value());
  ASSERT_TRUE(std::holds_alternative<std::error_code>(started.error()));
  EXPECT_TRUE(std::get<std::error_code>(started.error()));
  EXPECT_TRUE(controller->hasProcess());
  EXPECT_FALSE(controller->isRunning());
  EXPECT_TRUE(controller->waitForStop(10.0));
  clock_.advance(2 * kStartupTimeout);  // no timeout was scheduled
  EXPECT_EQ(reports_->readyCount(), 0u);
  releaseAndWaitForSilence(controller);
  EXPECT_EQ(reports_->readyCount(), 0u);
  EXPECT_EQ(reports_->exitedCount(), 0);
}

TEST_F(EngineControllerTest, LaunchesWithItsArgumentsEnvironmentAndOnlyThreeDescriptors) {
  // A descriptor without close-on-exec must not reach the engine.
  const std::string probe = temp_ / "inherited-probe";
  const int leaked = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(leaked, 0);
  ::setenv("PYTHONUNBUFFERED", "0", 1);
  ::setenv("QUINTARK_TEST_MARKER", "kept", 1);
  const auto controller = start("");
  ::unsetenv("PYTHONUNBUFFERED");
  ::unsetenv("QUINTARK_TEST_MARKER");
  ::close(leaked);
  waitForSession();

  const auto engines = childEngines();
  ASSERT_EQ(engines.size(), 1u);
  const std::string proc = "/proc/" + std::to_string(engines.front());

  EXPECT_EQ(nulSeparated(readFile(proc + "/cmdline")),
            (std::vector<std::string>{enginePath(), "--no-open", "--port", "0", "--parent-pid",
                                      std::to_string(::getpid())}));

  const auto environment = nulSeparated(readFile(proc + "/environ"));
  EXPECT_EQ(std::count(environment.begin(), environment.end(), "PYTHONUNBUFFERED=1"), 1);
  EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                          [](const std::string& entry) { return entry.starts_with("PYTHONUNBUFFERED="); }),
            1);
  EXPECT_EQ(std::count(environment.begin(), environment.end(), "QUINTARK_TEST_MARKER=kept"), 1);
  EXPECT_EQ(std::count(environment.begin(), environment.end(), "QUINTARK_DATA_DIR=" + data_), 1);

  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/0"), "/dev/null");
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/2"), "/dev/null");
  EXPECT_TRUE(std::filesystem::read_symlink(proc + "/fd/1").string().starts_with("pipe:"));
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    std::error_code ignored;
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), probe) << entry.path();
  }
}

TEST_F(EngineControllerTest, AReleasedControllerReportsNothing) {
  {
    EngineEnvironment environment(data_, "no-origin");
    auto controller = EngineController::create({.makeTimer = clock_.timers()});
    ASSERT_TRUE(controller->start(reports_->readyCallback(reports_), reports_->exitedCallback(reports_)));
  }  // released while its engine, reader and timer run
  clock_.advance(2 * kStartupTimeout);
  killChildEngines();  // its engine ends; the watcher finds nobody to tell
  EXPECT_TRUE(reports_->waitUntilCallbacksReleased(kHangLimit));
  EXPECT_EQ(reports_->readyCount(), 0u);
  EXPECT_EQ(reports_->exitedCount(), 0);
}

// The last reference goes inside a callback, so the controller is destroyed on
// one of its own threads (the reader or the timer); with no start-up time at
// all, the timer may do so while start() is still setting up. The timers here
// are the real ones, on threads of their own.
TEST_F(EngineControllerTest, ReleasedFromItsOwnCallbacks) {
  const std::vector<std::pair<std::string, std::chrono::milliseconds>> cases = {
      {"", 200ms}, {"no-origin", 200ms}, {"no-origin", 0ms}};
  std::size_t reported = 0;
  for (const auto& [faults, timeout] : cases) {
    EngineEnvironment environment(data_ + faults, faults);
    auto holder = std::make_shared<std::shared_ptr<EngineController>>(
        EngineController::create({.startupTimeout = timeout}));
    auto released = std::make_shared<std::atomic<bool>>(false);
    const auto started = (*holder)->start(
        [holder, released, report = reports_->readyCallback(reports_)](
            std::expected<SessionAddress, WindowError> outcome) {
          holder->reset();
          released->store(true);
          report(std::move(outcome));
        },
        [] {});
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(reports_->waitForReady(10s, ++reported)) << faults;
    EXPECT_TRUE(released->load()) << faults;
    killChildEngines();
    // The controller is gone with its reader and timer: no second outcome can come.
    EXPECT_TRUE(reports_->waitUntilCallbacksReleased(kHangLimit)) << faults;
  }
  EXPECT_EQ(reports_->readyCount(), cases.size());
}

}  // namespace
}  // namespace quintark::testing
