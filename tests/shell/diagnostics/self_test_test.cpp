// The wrapper self-test, run through the built shell.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace quintark {
namespace {

using testing::runProcess;
using testing::TempDir;

// Looks only at the folder's direct entries for names with the check prefix; directory_iterator
// throws if the folder cannot be opened.
bool leftovers(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("quintark-window-check-")) return true;
  }
  return false;
}

TEST(WrapperSelfTest, PassesEveryCheckAndCleansUp) {
  TempDir tmp;
  // Pointing TMPDIR at a fresh directory means the leftover check sees only files from this one
  // run.
  auto r = runProcess({QUINTARK_SHELL_PATH, "--wrapper-self-test"}, {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(r.exitStatus, 0);
  // The whole result is a single JSON line with its seven keys in alphabetical order, each true.
  EXPECT_EQ(r.out,
            "{\"native_window\":true,\"origin_guard\":true,\"port_match\":true,\"port_type\":true,"
            "\"session_permissions\":true,\"session_size\":true,\"session_symlink\":true}\n");
  EXPECT_FALSE(leftovers(tmp.path()));
}

TEST(WrapperSelfTest, AnUnusableTemporaryDirectoryIsARuntimeFailure) {
  TempDir tmp;
  testing::writeTextFile(tmp / "file", "x");
  // A regular file, and a path beneath that file, can neither be used as a directory nor created
  // as one.
  for (std::string unusable : {tmp / "file", tmp / "file/below"}) {
    auto r = runProcess({QUINTARK_SHELL_PATH, "--wrapper-self-test"}, {{"TMPDIR", unusable}});
    EXPECT_EQ(r.exitStatus, 1) << unusable;
    // Only native_window is reported, as false, and the exit status is 1.
    EXPECT_EQ(r.out, "{\"native_window\":false}\n") << unusable;
  }
  // The parent is checked because neither unusable path can hold entries.
  EXPECT_FALSE(leftovers(tmp.path()));
}

TEST(WrapperSelfTest, CreatesATemporaryDirectoryThatDoesNotExistYet) {
  TempDir tmp;
  // One missing level and three missing levels, so the shell is expected to create the whole
  // chain.
  for (std::string missing : {tmp / "missing", tmp / "deeper/still/missing"}) {
    auto r = runProcess({QUINTARK_SHELL_PATH, "--wrapper-self-test"}, {{"TMPDIR", missing}});
    EXPECT_EQ(r.exitStatus, 0) << missing;
    EXPECT_EQ(r.out,
              "{\"native_window\":true,\"origin_guard\":true,\"port_match\":true,\"port_type\":true,"
              "\"session_permissions\":true,\"session_size\":true,\"session_symlink\":true}\n")
        << missing;
    // ASSERT stops the loop before leftovers would throw on a directory that was never made.
    ASSERT_TRUE(std::filesystem::is_directory(missing));
    EXPECT_FALSE(leftovers(missing));
  }
}

// The one line is the result; when it cannot be written, nothing succeeded.
TEST(WrapperSelfTest, FailsWhenItsLineCannotBeWritten) {
  TempDir tmp;
  // $0 carries the shell path into the script; exec lets its exit status reach runProcess, and
  // writes to /dev/full fail for lack of space.
  auto r = runProcess({"/bin/sh", "-c", "exec \"$0\" --wrapper-self-test >/dev/full", QUINTARK_SHELL_PATH},
                      {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_FALSE(leftovers(tmp.path()));
  // The same run with somewhere to write passes, so the status is the output's.
  r = runProcess({"/bin/sh", "-c", "exec \"$0\" --wrapper-self-test >/dev/null", QUINTARK_SHELL_PATH},
                 {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(r.exitStatus, 0);
}

}  // namespace
}  // namespace quintark
