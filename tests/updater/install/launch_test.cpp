/*
 * Covers how the updater starts programs after an install. freshEnvironment copies the current
 * environment, drops the packager's "_PYI_" entries and asks for a reset. launchNew starts the new
 * version held, as the held-start program: the process exists but runs nothing until run(). Once
 * running, the new version leads its own process group, and stop() ends that whole group and reaps
 * the leader. A handle dropped before run() ends its process unrun, and restartOld reports the
 * process id it started.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <chrono>
#include <thread>

#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/files.h"
#include "tests/updater/support/run_program.h"
#include "updater/install/launch.h"
#include "updater/system/spawn.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::writeFile;

// The variables are set before the call and removed right after it, so no other test inherits
// them.
TEST(FreshEnvironment, DropsThePackagersEntriesAndAsksForAReset) {
  ::setenv("_PYI_ARCHIVE_FILE", "/x", 1);
  ::setenv("PYINSTALLER_RESET_ENVIRONMENT", "0", 1);
  ::setenv("KEEP_ME_PYI", "yes", 1);
  const auto entries = freshEnvironment();
  ::unsetenv("_PYI_ARCHIVE_FILE");
  ::unsetenv("PYINSTALLER_RESET_ENVIRONMENT");
  ::unsetenv("KEEP_ME_PYI");
  ASSERT_FALSE(entries.empty());
  // The reset entry is appended last, and counting it proves it appears exactly once.
  EXPECT_EQ(entries.back(), "PYINSTALLER_RESET_ENVIRONMENT=1");
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "PYINSTALLER_RESET_ENVIRONMENT=1"), 1);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "KEEP_ME_PYI=yes"), entries.end());
  for (const auto& entry : entries) EXPECT_FALSE(entry.starts_with("_PYI_")) << entry;
}

// The script writes its own pid, its background helper's pid, its process group, its argument
// count and its first two arguments, then waits on the helper.
TEST(LaunchNew, StartsTheNewVersionInItsOwnGroupAndStopKillsTheWholeGroup) {
  TempDir dir;
  job work;
  work.Plan.Destination = dir / "Quintark.app";
  work.Directory = dir / "job";
  work.ReleaseProduct = *productFor("quintark");
  // The new version starts a helper of its own; both must go on stop.
  writeFile(work.Plan.Destination + "/Contents/MacOS/Quintark",
            "#!/bin/sh\nsleep 120 &\necho \"$$ $! $(ps -o pgid= -p $$) $# $1 $2\" > '" + (dir / "started").string() +
                "'\nwait\n",
            0755);
  auto started = launchNew(work);
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_TRUE((*started)->run());
  // The leader's process id is read from the macChild behind the handle.
  const pid_t leader = static_cast<macChild&>(**started).cmd;

  // The line is complete once its line feed is there; the limit only ends a hang.
  const auto complete = [&] {
    return testing::exists(dir / "started") && testing::readFile(dir / "started").ends_with('\n');
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!complete() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::istringstream fields(testing::readFile(dir / "started"));
  pid_t self = 0, helper = 0, group = 0;
  int count = 0;
  std::string first, second;
  // The fields come in the echo's order: $$, $!, group, $#, $1, $2.
  fields >> self >> helper >> group >> count >> first >> second;
  EXPECT_EQ(self, leader);
  // A group id equal to the process's own id means the process leads a new group.
  EXPECT_EQ(group, leader) << "leads a new process group";
  EXPECT_EQ(count, 2);
  EXPECT_EQ(first, "--post-update-ready");
  EXPECT_EQ(second, work.Directory + "/ready.json");

  // stop() reaps the leader itself, so that is checked at once, but the helper is not its child
  // and may take a while to vanish, hence the 60-second poll.
  ASSERT_TRUE((*started)->stop());
  EXPECT_FALSE(testing::processExists(leader)) << "reaped";
  const auto gone = std::chrono::steady_clock::now() + 60s;
  while (testing::processExists(helper) && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(testing::processExists(helper));
}

TEST(LaunchNew, StopToleratesAGroupThatIsAlreadyGone) {
  TempDir dir;
  job work;
  work.Plan.Destination = dir / "Quintark.app";
  work.Directory = dir.path();
  work.ReleaseProduct = *productFor("quintark");
  writeFile(work.Plan.Destination + "/Contents/MacOS/Quintark", "#!/bin/sh\nexit 0\n", 0755);
  auto started = launchNew(work);
  ASSERT_TRUE(started);
  ASSERT_TRUE((*started)->run());
  // The script exits at once, and the pause lets its group disappear before stop(), which must
  // still succeed.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE((*started)->stop());
}

// The journal records the started process before it runs: until run() it
// is held, and a process that is never let go (the updater died, say) never
// runs the program at all.
TEST(LaunchNew, ANewVersionNeverLetGoNeverRuns) {
  TempDir dir;
  job work;
  work.Plan.Destination = dir / "Quintark.app";
  work.Directory = dir.path();
  work.ReleaseProduct = *productFor("quintark");
  writeFile(work.Plan.Destination + "/Contents/MacOS/Quintark", "#!/bin/sh\ntouch '" + (dir / "ran").string() + "'\n", 0755);
  pid_t pid = 0;
  {
    // The handle lives only in this block, so its destruction without run() is what must end the
    // held process.
    auto started = launchNew(work);
    ASSERT_TRUE(started) << started.error().text();
    pid = (*started)->processId();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing::processExists(pid)) << "it exists before it runs";
  }
  EXPECT_FALSE(testing::processExists(pid)) << "ended and reaped";
  // The marker file the script would touch proves the program never ran.
  EXPECT_FALSE(testing::exists(dir / "ran"));
}

// Until it runs, the new version's process is the small held-start program
// beside the updater, not a copy of the updater: it holds none of the
// updater's descriptors (the job folder's, say).
TEST(LaunchNew, TheHeldNewVersionIsTheHeldStartProgramWithNoneOfTheUpdatersDescriptors) {
  TempDir dir;
  job work;
  work.Plan.Destination = dir / "Quintark.app";
  // A real job folder, opened as the updater opens it, gives a descriptor that could leak into the
  // held process.
  work.Directory = testing::makeJobDirectory(dir.path());
  work.Folder = openJobFolder(work.Directory);
  ASSERT_TRUE(work.Folder);
  work.Release.Product = "quintark";
  writeFile(work.Plan.Destination + "/Contents/MacOS/Quintark", "#!/bin/sh\nexit 0\n", 0755);
  const auto holder = heldStartProgram();
  ASSERT_TRUE(holder) << "the held-start program is built beside the tests";

  auto started = launchNew(work);
  ASSERT_TRUE(started) << started.error().text();
  // The held process is inspected through /proc: its executable link and its open descriptors.
  const std::string process = "/proc/" + std::to_string((*started)->processId());
  EXPECT_EQ(std::filesystem::read_symlink(process + "/exe").string(), *holder);
  int descriptors = 0;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd")) {
    std::error_code unreadable;
    // The error_code overload gives an empty path for an unreadable entry instead of throwing; no
    // descriptor may point at the job directory.
    EXPECT_NE(std::filesystem::read_symlink(entry.path(), unreadable).string(), work.Directory) << entry.path();
    ++descriptors;
  }
  // Guards against passing with nothing checked when /proc/<pid>/fd could not be read.
  EXPECT_GT(descriptors, 0) << "its descriptors were read";
}

TEST(LaunchNew, AMissingExecutableIsAStartError) {
  TempDir dir;
  job work;
  work.Plan.Destination = dir / "Quintark.app";
  work.Directory = dir.path();
  work.ReleaseProduct = *productFor("quintark");
  // With no executable, launchNew still succeeds because it only holds the process; the failure
  // appears at run() as "start <path>: <system error>".
  const auto started = launchNew(work);
  ASSERT_TRUE(started) << "held before it runs";
  const auto ran = (*started)->run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(),
            "start " + work.Plan.Destination + "/Contents/MacOS/Quintark: No such file or directory");
}

TEST(RestartOld, ReportsTheStartedProcess) {
  TempDir dir;
  testing::FakeApp old;
  old.version = "1.3.4";
  old.behaviour = testing::AppBehaviour::exits;
  testing::makeFakeApp(dir / "Quintark.app", old, dir / "launches.log");

  // With true, the old version gets --smoke-ui, and its launch line, "version pid arguments", must
  // carry the returned pid.
  const auto smoke = restartOld(dir / "Quintark.app", true);
  ASSERT_TRUE(smoke) << smoke.error().text();
  const auto lines = testing::waitForLaunchLines(dir / "launches.log", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "1.3.4 " + std::to_string(*smoke) + " --smoke-ui");

  // With false, the start is logged to the file named by QUINTARK_TEST_OPEN_LOG as "-n <app
  // path>"; the variable is set only around that call.
  const std::string openLog = dir / "open.log";
  ::setenv("QUINTARK_TEST_OPEN_LOG", openLog.c_str(), 1);
  const auto normal = restartOld(dir / "Quintark.app", false);
  ::unsetenv("QUINTARK_TEST_OPEN_LOG");
  ASSERT_TRUE(normal);
  EXPECT_GT(*normal, 0);
  EXPECT_EQ(testing::waitForLaunchLines(openLog, 1), (std::vector<std::string>{"-n " + (dir / "Quintark.app").string()}));
}

}  // namespace
}  // namespace updater
