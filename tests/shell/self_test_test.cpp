// The wrapper self-test, run through the built shell.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/subprocess.h"

namespace quintark {
namespace {

using testing::runProcess;
using testing::TempDir;

bool leftovers(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("quintark-window-check-")) return true;
  }
  return false;
}

TEST(WrapperSelfTest, PassesEveryCheckAndCleansUp) {
  TempDir tmp;
  auto r = runProcess({QUINTARK_SHELL_PATH, "--wrapper-self-test"}, {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out,
            "{\"native_window\":true,\"origin_guard\":true,\"port_match\":true,\"port_type\":true,"
            "\"session_permissions\":true,\"session_size\":true,\"session_symlink\":true}\n");
  EXPECT_FALSE(leftovers(tmp.path()));
}

TEST(WrapperSelfTest, AnUnusableTemporaryDirectoryIsARuntimeFailure) {
  TempDir tmp;
  for (std::string unusable : {tmp / "missing", tmp / "file"}) {
    testing::writeTextFile(tmp / "file", "x");
    auto r = runProcess({QUINTARK_SHELL_PATH, "--wrapper-self-test"}, {{"TMPDIR", unusable}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "{\"native_window\":false}\n");
  }
  EXPECT_FALSE(leftovers(tmp.path()));
}

}  // namespace
}  // namespace quintark
