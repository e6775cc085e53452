// Ending a started process with everything it left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/updater/support/files.h"
#include "base/os.h"
#include "updater/system/os.h"
#include "updater/system/spawn.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

// A descendant that is killed with its group ends as a zombie whose parent is
// gone, so it comes back to the updater: it has to be reaped like the others,
// and while it is unreaped its group still counts as present.
TEST(ProcessTree, AnOrphanKilledWithItsGroupIsReapedToo) {
  os::becomeChildReaper();
  testing::TempDir folder;
  const std::string started = folder / "started";
  SpawnRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "(exec sleep 300) & : > '" + started + "'; exec sleep 300"};
  request.newProcessGroup = true;
  const auto pid = spawnProcess(request);
  ASSERT_TRUE(pid.has_value());

  const auto hung = std::chrono::steady_clock::now() + 2min;
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < hung) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(std::filesystem::exists(started)) << "the descendant never started";

  killProcessTree(*pid, /*group=*/true, {});
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a descendant was left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

// The updater looks through every process's status to find its children;
// processes end all the time while it reads, and that must never end the
// updater.
TEST(ProcessTree, ChildrenAreListedWhileOtherProcessesComeAndGo) {
  SpawnRequest churn;
  churn.program = "/bin/sh";
  churn.arguments = {"-c", "while :; do /bin/true; /bin/true; /bin/true; done"};
  churn.newProcessGroup = true;
  const auto pid = spawnProcess(churn);
  ASSERT_TRUE(pid.has_value());
  std::size_t listed = 0;
  for (int round = 0; round < 3000; ++round) listed += base::os::ownChildren().size();
  killProcessTree(*pid, /*group=*/true, {});
  EXPECT_GE(listed, 3000u) << "the churning shell is a child in every round";
}

}  // namespace
}  // namespace updater

namespace updater {
namespace {

bool lists(const std::vector<pid_t>& children, pid_t pid) {
  return std::find(children.begin(), children.end(), pid) != children.end();
}

// The processes whose tree a stop must end: one started from another thread,
// one that has ended but waits to be reaped, and an orphan the updater adopted.
TEST(ProcessTree, OwnChildrenAreEveryThreadsZombiesAndAdoptedOrphansIncluded) {
  os::becomeChildReaper();
  testing::TempDir folder;
  const auto spawnShell = [](const std::string& script) {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", script};
    request.newProcessGroup = true;
    return spawnProcess(request);
  };

  Result<pid_t> fromThread = std::unexpected(verbatimError("not started"));
  std::thread([&] { fromThread = spawnShell("exec sleep 300"); }).join();
  ASSERT_TRUE(fromThread.has_value());

  const auto ended = spawnShell("exit 0");
  ASSERT_TRUE(ended.has_value());
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*ended), &info, WEXITED | WNOWAIT), 0);

  const std::string orphanFile = folder / "orphan";
  const auto parent = spawnShell("sleep 300 & echo $! > '" + orphanFile + ".part' && mv '" + orphanFile + ".part' '" +
                                 orphanFile + "'");
  ASSERT_TRUE(parent.has_value());
  ASSERT_EQ(::waitpid(*parent, nullptr, 0), *parent);
  const pid_t orphan = std::stoi(testing::readFile(orphanFile));

  const auto children = base::os::ownChildren();
  EXPECT_TRUE(lists(children, *fromThread));
  EXPECT_TRUE(lists(children, *ended));
  EXPECT_TRUE(lists(children, orphan));
  EXPECT_FALSE(lists(children, *parent)) << "reaped, so no longer a child";
  EXPECT_FALSE(lists(children, ::getpid()));

  for (const pid_t pid : {*fromThread, orphan}) ::kill(pid, SIGKILL);
  for (const pid_t pid : {*fromThread, *ended, orphan}) ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace updater
