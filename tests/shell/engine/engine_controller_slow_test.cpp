// The one real start-up timeout: 30 seconds of silence give unavailable once.
#include <gtest/gtest.h>

#include "shell/engine/engine_controller.h"
#include "tests/shell/engine/controller_harness.h"
#include "tests/engine/engine_test_support.h"

namespace quintark::testing {
namespace {

using namespace std::chrono_literals;

TEST(EngineControllerTimeout, ThirtySilentSecondsGiveUnavailableOnce) {
  TempDir temp;
  auto reports = std::make_shared<Reports>();
  auto controller = EngineController::create();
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
  EXPECT_TRUE(controller->isRunning());  // the engine runs until stopped
  controller->stop();
  EXPECT_TRUE(controller->waitForStop());
  // Once the controller and its threads let go of the callbacks, nothing more can come.
  controller.reset();
  EXPECT_TRUE(reports->waitUntilCallbacksReleased(kHangLimit));
  EXPECT_EQ(reports->readyCount(), 1u);
  EXPECT_EQ(reports->exitedCount(), 0);
}

}  // namespace
}  // namespace quintark::testing
