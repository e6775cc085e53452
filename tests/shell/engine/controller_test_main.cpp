// The controller finds the engine beside the shell's own executable, so the
// tests pose as the bundle's Quintark executable.
#include <gtest/gtest.h>

#include "shell/engine/engine_location.h"

int main(int argc, char** argv) {
  static const std::string shell = std::string(QUINTARK_BUNDLE_MACOS) + "/Quintark";
  quintark::useShellExecutable(shell);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
