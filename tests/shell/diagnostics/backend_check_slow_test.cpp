// An engine that ignores the terminate request costs the check its ten-second
// stop wait and its graceful exit.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/engine/engine_test_support.h"
#include "tests/support/subprocess.h"

namespace quintark::testing {
namespace {

using namespace std::chrono_literals;

TEST(BackendCheckStop, AnEngineIgnoringSigtermIsNotGraceful) {
  TempDir temp;
  const auto begin = std::chrono::steady_clock::now();
  const auto result = runProcess({shellPath(), "--wrapper-backend-check"},
                                 {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", "ignore-sigterm"}});
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(result.out, "{\"backend_check\":true,\"graceful_exit\":false}\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_GE(elapsed, 9500ms);
  EXPECT_LT(elapsed, 20s);
}

}  // namespace
}  // namespace quintark::testing
