// The one real start-up timeout: 30 seconds of silence give unavailable once.
#include <gtest/gtest.h>

#include <thread>

#include "shell/engine/engine_controller.h"
#include "tests/shell/engine/controller_harness.h"
#include "tests/engine/engine_test_support.h"

namespace quintark::testing {
namespace {

using namespace std::chrono_literals;

TEST(EngineControllerTimeout, ThirtySilentSecondsGiveUnavailableOnce) {
  TempDir temp;
  auto reports = std::make_shared<Reports>();
  const auto controller = EngineController::create();
  {
    EngineEnvironment environment(temp / "data", "no-origin");
    ASSERT_TRUE(controller->start(reports->readyCallback(reports), reports->exitedCallback(reports)));
  }
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(reports->waitForReady(25s));
  ASSERT_TRUE(reports->waitForReady(15s));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 29s);
  {
    std::lock_guard guard(reports->mutex);
    ASSERT_FALSE(reports->ready.front().has_value());
    EXPECT_EQ(reports->ready.front().error(), WindowError::unavailable);
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(reports->readyCount(), 1u);
  EXPECT_TRUE(controller->isRunning());  // the engine runs until stopped
  controller->stop();
  EXPECT_TRUE(controller->waitForStop());
  EXPECT_EQ(reports->exitedCount(), 0);
}

}  // namespace
}  // namespace quintark::testing
