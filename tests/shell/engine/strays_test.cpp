// Helpers that leave the engine's process group, with this test program as
// their reaper the way the shell is (strays.h): they end with the engine, and
// those that end by themselves are reaped while it runs, while a child of the
// program's own process group is left to whoever started it.
#include "shell/engine/strays.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "shell/engine/engine_controller.h"
#include "shell/engine/engine_location.h"
#include "tests/engine/engine_test_support.h"
#include "tests/shell/engine/controller_harness.h"

namespace quintark::testing {
namespace {

constexpr double kHangSeconds = std::chrono::duration<double>(kHangLimit).count();

// A zombie child of ours: ended, and not reaped yet.
bool unreapedChild(pid_t pid) {
  const auto info = processInfo(pid);
  return info && info->parent == ::getpid() && info->state == 'Z';
}

class StraysTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (controller_) {
      controller_->stop();
      controller_->waitForStop(kHangSeconds);
    }
    killHelpers(helperPids(temp_ / "data"));
    killChildEngines();
  }

  // Starts an engine with `faults` and waits for its session.
  void start(const std::string& faults) {
    EngineEnvironment environment(temp_ / "data", faults);
    controller_ = EngineController::create();
    ASSERT_TRUE(controller_->start(reports_->readyCallback(reports_), reports_->exitedCallback(reports_)));
    ASSERT_TRUE(reports_->waitForReady(kHangLimit));
    ASSERT_TRUE(reports_->ready.front().has_value());
  }

  TempDir temp_;
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::shared_ptr<EngineController> controller_;
};

// Stopped or ended by itself, the engine counts as ended only once the helpers
// that left its group are gone too, reaped, with no zombie left behind.
TEST_F(StraysTest, HelpersThatLeftTheEnginesGroupEndWithIt) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "ended by itself");
    TearDown();
    reports_ = std::make_shared<Reports>();
    std::filesystem::remove_all(temp_ / "data");
    start("setsid-helper,double-fork-helper");
    const std::vector<pid_t> helpers = helperPids(temp_ / "data");
    ASSERT_EQ(helpers.size(), 2u);
    for (const pid_t helper : helpers) ASSERT_TRUE(helperAlive(helper)) << helper;

    if (stopped) {
      controller_->stop();
      EXPECT_TRUE(controller_->waitForStop(kHangSeconds));
    } else {
      const auto engines = childEngines();
      ASSERT_EQ(engines.size(), 1u);
      ::kill(engines.front(), SIGKILL);
      ASSERT_TRUE(reports_->waitForExited(kHangLimit));
    }
    for (const pid_t helper : helpers) {
      EXPECT_FALSE(helperAlive(helper)) << helper;
      EXPECT_FALSE(unreapedChild(helper)) << helper;
    }
  }
}

TEST_F(StraysTest, AStrayThatEndsIsReapedWhileTheEngineRunsAndOurOwnChildrenAreLeftAlone) {
  // A child of our own process group that has ended before the engine starts.
  pid_t ours = -1;
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(::posix_spawn(&ours, "/bin/true", nullptr, nullptr, argv, nullptr), 0);
  ASSERT_TRUE(waitForProcessEnd(ours, kHangLimit));

  start("double-fork-helper-ends");
  const std::vector<pid_t> helpers = helperPids(temp_ / "data");
  ASSERT_EQ(helpers.size(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (unreapedChild(helpers.front()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(unreapedChild(helpers.front()));
  EXPECT_TRUE(controller_->isRunning());

  // The sweep that reaped the stray left our child's end for us to collect.
  int status = -1;
  ASSERT_EQ(::waitpid(ours, &status, WNOHANG), ours);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quintark::testing

int main(int argc, char** argv) {
  // Posing as the bundle's shell, which becomes the reaper at its entry.
  quintark::useShellExecutable(std::string(QUINTARK_BUNDLE_MACOS) + "/Quintark");
  if (!quintark::strays::becomeReaper()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
