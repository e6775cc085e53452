// The power switch and the mount's life: remounts, a clean unmount, syncfs,
// the "everything up to operation N survives" mode, the armed cut, the
// control file; and which calls the kernel passes through FUSE at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/crashfs/support.h"
#include "tests/support/crash_fs.h"

namespace quintark::testing {
namespace {

using Tree = std::map<std::string, std::string>;
// Bounds the wait for an armed cut, so a cut that never fires fails the test instead of hanging
// it.
constexpr auto kHungTest = std::chrono::seconds(60);

// A failing stat is only recorded by EXPECT; the zero-initialised field is returned in that case.
dev_t deviceOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_dev;
}

ino_t inodeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

TEST(Mount, RemountGivesANewDeviceNumberAndKeepsTheDurableStateAndItsInodes) {
  CrashFs fs;
  writeFile(fs / "kept", "durable", true);
  // Flushing the root makes the name "kept" durable; writeFile has already fsynced its content.
  flush(fs.path());
  // This file is never flushed, so the remount drops it.
  writeFile(fs / "dropped", "not durable", false);
  const dev_t before = deviceOf(fs.path());
  const ino_t kept = inodeOf(fs / "kept");
  fs.remount();
  EXPECT_NE(deviceOf(fs.path()), before);
  // The inode number survives the remount along with the durable entry.
  EXPECT_EQ(inodeOf(fs / "kept"), kept);
  EXPECT_EQ(tree(fs.path()), (Tree{{"kept", "durable"}}));
  // Each mount differs from the one before it (not from every earlier one).
  const dev_t second = deviceOf(fs.path());
  fs.remount();
  EXPECT_NE(deviceOf(fs.path()), second);
}

TEST(Mount, ACleanUnmountMakesEverythingDurableAndTheNextMountHasANewDevice) {
  CrashFs fs;
  writeFile(fs / "a", "never flushed", false);
  const dev_t before = deviceOf(fs.path());
  // The backing folder holding the never-flushed file shows that a clean unmount writes everything
  // through.
  fs.unmount();
  EXPECT_FALSE(fs.mounted());
  EXPECT_EQ(tree(fs.backingPath()), (Tree{{"a", "never flushed"}}));
  fs.mount();
  EXPECT_NE(deviceOf(fs.path()), before);
  // A cut right after mounting drops nothing, because the unmount made the file durable.
  fs.cut();
  EXPECT_EQ(tree(fs.path()), (Tree{{"a", "never flushed"}}));
}

TEST(Mount, SyncfsOnTheMountMakesEverythingDurable) {
  CrashFs fs;
  ::mkdir((fs / "d").c_str(), 0755);
  writeFile(fs / "d/a", "A", false);
  const int fd = ::open(fs.path().c_str(), O_RDONLY | O_DIRECTORY);
  // syncfs on a descriptor in the mount reaches the file system as its own call, counted under
  // "syncfs".
  ASSERT_EQ(::syncfs(fd), 0);
  ::close(fd);
  EXPECT_EQ(fs.status().counts.at("syncfs"), 1u) << "syncfs did not reach the file system";
  fs.cut();
  EXPECT_EQ(tree(fs.path()), (Tree{{"d", "<folder>"}, {"d/a", "A"}}));
}

TEST(Mount, SyncOfTheWholeMachineIsNotCounted) {
  CrashFs fs;
  writeFile(fs / "a", "A", false);
  ::sync();
  EXPECT_EQ(fs.status().counts.at("syncfs"), 0u);
  fs.cut();
  EXPECT_EQ(tree(fs.path()), Tree{});
}

TEST(Mount, FolderFsyncAndRenameFlagsReachTheFileSystem) {
  CrashFs fs;
  ::mkdir((fs / "x").c_str(), 0755);
  ::mkdir((fs / "y").c_str(), 0755);
  writeFile(fs / "x/f", "1", false);
  // An fsync of a folder reaches the file system as fsyncdir.
  flush(fs / "x");
  EXPECT_EQ(fs.status().counts.at("fsyncdir"), 1u);
  // The exchange swaps the folders, so y now holds the f written into x; the backing folder shows
  // this before any cut.
  renameWith(fs / "x", fs / "y", RENAME_EXCHANGE);
  EXPECT_EQ(fs.status().counts.at("rename"), 1u);
  EXPECT_EQ(tree(fs.backingPath()), (Tree{{"x", "<folder>"}, {"y", "<folder>"}, {"y/f", "1"}}));
  writeFile(fs / "z", "", false);
  // RENAME_NOREPLACE onto the existing y must fail with EEXIST, which shows the flag is passed
  // through.
  EXPECT_NE(::renameat2(AT_FDCWD, (fs / "z").c_str(), AT_FDCWD, (fs / "y").c_str(), RENAME_NOREPLACE), 0);
  EXPECT_EQ(errno, EEXIST);
}

// "Everything up to operation N survives, in order": for every step of a
// script, a cut that keeps the operations up to the step's last leaves the
// tree the script had right after that step.
TEST(Keep, ACutKeepingThroughOperationNLeavesTheStateAfterIt) {
  const std::vector<std::function<void(const std::string&)>> steps = {
      [](auto r) { writeFile(r + "/a", "one", false); },
      [](auto r) { appendFile(r + "/a", "+two"); },
      [](auto r) { renameWith(r + "/a", r + "/b", 0); },
      [](auto r) { ::mkdir((r + "/d").c_str(), 0755); },
      [](auto r) { writeFile(r + "/d/c", "three", true); },
      [](auto r) { ::unlink((r + "/b").c_str()); },
      [](auto r) { ::truncate((r + "/d/c").c_str(), 2); },
  };
  // Records the operation count and the tree after each step of a first run; the second loop
  // replays all steps on fresh mounts and cuts at each recorded count.
  std::vector<std::uint64_t> operationsAfter;
  std::vector<Tree> treeAfter;
  {
    CrashFs fs;
    for (const auto& step : steps) {
      step(fs.path());
      operationsAfter.push_back(fs.status().operations);
      treeAfter.push_back(tree(fs.path()));
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("kept through step " + std::to_string(i + 1));
    CrashFs fs;
    for (const auto& step : steps) step(fs.path());
    // The replay must count the same operations, or the recorded counts would not line up with the
    // steps.
    ASSERT_EQ(fs.status().operations, operationsAfter.back()) << "the same calls counted differently";
    // cut(n) keeps operations up to n, so step i+1's tree must appear both on the mount and in the
    // backing folder.
    fs.cut(operationsAfter[i]);
    EXPECT_EQ(tree(fs.path()), treeAfter[i]);
    EXPECT_EQ(tree(fs.backingPath()), treeAfter[i]);
  }
}

TEST(Keep, KeepingThroughTheFirstOperationOfAWriteLeavesAnEmptyFile) {
  CrashFs fs;
  writeFile(fs / "a", "content", false);  // create, then write
  // On a fresh mount, operation 1 is writeFile's create; keeping only that operation drops the
  // write and leaves "a" empty.
  fs.cut(1);
  EXPECT_EQ(tree(fs.path()), (Tree{{"a", ""}}));
}

TEST(ArmedCut, ThePowerGoesOffRightAfterOperationN) {
  CrashFs fs;
  writeFile(fs / "durable", "D", true);
  flush(fs.path());
  fs.cutAfter(2);  // the create and the write below
  writeFile(fs / "a", "A", false);
  // The cut fires inside the file system after operation 2 with no call from the test; the wait
  // confirms that it happened.
  ASSERT_TRUE(fs.waitForPowerOff(kHungTest));
  EXPECT_FALSE(fs.status().powered);
  // While powered off, opens fail with EIO even for durable files, and new entries are refused.
  EXPECT_LT(::open((fs / "durable").c_str(), O_RDONLY), 0);
  EXPECT_EQ(errno, EIO);
  EXPECT_NE(::mkdir((fs / "d").c_str(), 0755), 0);
  // powerOn brings back only the durable file; the unflushed "a" is gone.
  fs.powerOn();
  EXPECT_EQ(tree(fs.path()), (Tree{{"durable", "D"}}));
  EXPECT_EQ(tree(fs.backingPath()), (Tree{{"durable", "D"}}));
}

TEST(ArmedCut, KeepsWhatItIsToldToKeep) {
  CrashFs fs;
  const auto start = fs.status().operations;
  fs.cutAfter(3, start + 1);  // keep the create; the write and the rename are lost
  writeFile(fs / "a", "A", false);
  renameWith(fs / "a", fs / "b", 0);
  ASSERT_TRUE(fs.waitForPowerOff(kHungTest));
  // A remount after the armed cut powers the file system on again.
  fs.remount();
  EXPECT_TRUE(fs.status().powered);
  // The kept create leaves "a" empty under its old name, because the write and the rename were
  // lost.
  EXPECT_EQ(tree(fs.path()), (Tree{{"a", ""}}));
}

TEST(FailingDisk, FolderFlushesFailWithEIOAndMakeNothingDurableUntilCleared) {
  CrashFs fs;
  // While this is set, folder fsyncs fail with EIO and make no name durable.
  fs.failFolderFlushes(true);
  // The file's own fsync inside writeFile still succeeds.
  writeFile(fs / "a", "A", true);
  const int folder = ::open(fs.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  EXPECT_NE(::fsync(folder), 0);
  EXPECT_EQ(errno, EIO);
  fs.cut();
  EXPECT_EQ(tree(fs.path()), Tree{}) << "a failed folder flush made the name durable";
  fs.failFolderFlushes(false);
  // After clearing, the same open folder descriptor flushes normally; "a" was lost in the earlier
  // cut, so only "b" survives.
  writeFile(fs / "b", "B", true);
  EXPECT_EQ(::fsync(folder), 0);
  ::close(folder);
  fs.cut();
  EXPECT_EQ(tree(fs.path()), (Tree{{"b", "B"}}));
}

TEST(Control, TheControlFileIsHiddenAndCannotBeRemovedOrReplaced) {
  CrashFs fs;
  // The control file .crashfs does not appear in the tree.
  EXPECT_EQ(tree(fs.path()), Tree{});
  EXPECT_NE(::unlink((fs / ".crashfs").c_str()), 0);
  EXPECT_NE(::rename((fs / ".crashfs").c_str(), (fs / "other").c_str()), 0);
  // A new entry whose name starts with the control file's name is refused as well.
  EXPECT_NE(::mkdir((fs / ".crashfs-stash").c_str(), 0755), 0);
  const int control = ::open((fs / ".crashfs").c_str(), O_WRONLY);
  ASSERT_GE(control, 0);
  // An unknown command fails with EINVAL.
  EXPECT_LT(::write(control, "explode\n", 8), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_LT(::write(control, "arm 0\n", 6), 0) << "an operation already past";
  ::close(control);
}

}  // namespace
}  // namespace quintark::testing
