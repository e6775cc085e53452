// The lock that keeps two runs for one destination apart.
#include "updater/install/install_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/files.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// The lock sits beside the destination under a hidden name, and holding it stops any second run
// for that destination until the holder is dropped.
TEST(InstallLock, OneHolderAtATimeUntilItLetsGo) {
  testing::TempDir dir;
  const std::string destination = dir.path().string() + "/Quintark.app";
  // The name is derived in the destination's own folder: a dot, the destination's name, then
  // ".lock".
  EXPECT_EQ(installLockPath(destination), dir.path().string() + "/.Quintark.app.lock");
  auto first = lockInstallation(destination);
  ASSERT_TRUE(first) << first.error().text();
  struct stat status {};
  ASSERT_EQ(::lstat(installLockPath(destination).c_str(), &status), 0);
  // Masking with 07777 drops the file-type bits, so only the permissions are compared: read and
  // write for the owner alone.
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const auto second = lockInstallation(destination);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), testing::coded(ErrorCode::installRunning));

  // Resetting the held value releases the lock, so a new call for the same destination succeeds; a
  // different destination takes a lock of its own.
  first->reset();  // the holder ends
  EXPECT_TRUE(lockInstallation(destination));
  EXPECT_TRUE(lockInstallation(dir.path().string() + "/Morvane.app")) << "another destination";
}

TEST(InstallLock, ALinkOrSomeoneElsesFileAtItsNameIsRefused) {
  testing::TempDir dir;
  const std::string destination = dir.path().string() + "/Quintark.app";
  const std::string elsewhere = dir.path().string() + "/elsewhere";
  testing::writeFile(elsewhere, "", 0600);
  // A symbolic link at the lock's name is refused with lockUnavailable even though its target is a
  // private regular file.
  fs::create_symlink(elsewhere, installLockPath(destination));
  auto linked = lockInstallation(destination);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ErrorCode::lockUnavailable);

  fs::remove(installLockPath(destination));
  fs::create_hard_link(elsewhere, installLockPath(destination));
  EXPECT_FALSE(lockInstallation(destination)) << "a second name of another file";

  // Giving the file to another user needs root, so this case runs only when the effective user id
  // is 0.
  if (::geteuid() == 0) {
    fs::remove(installLockPath(destination));
    testing::writeFile(installLockPath(destination), "", 0600);
    ASSERT_EQ(::chown(installLockPath(destination).c_str(), 12345, 12345), 0);
    EXPECT_FALSE(lockInstallation(destination)) << "another user's";
  }
}

}  // namespace
}  // namespace updater
