// The staged candidate on a file system whose kernel does not pass syncfs
// on (a FUSE or network volume): the crash file system is told to answer
// syncfs without keeping anything, as such a volume does. The candidate is
// then made durable file by file and folder by folder, so a power cut after
// the swap still finds the new version whole at the destination.
#include <gtest/gtest.h>

#include "tests/support/crash_fs.h"
#include "tests/updater/install/update_flow.h"
#include "tests/updater/support/tree.h"

namespace updater {
namespace {

using testing::ProgramRun;
using testing::treeAt;

class UnforwardedSyncfs : public testing::UpdateFlowFixture {
 protected:
  quintark::testing::CrashFs volume;
};

TEST_F(UnforwardedSyncfs, APowerCutAfterTheSwapFindsTheNewVersionWhole) {
  placeUnder(volume.path());
  installOld();
  publishImage();
  const auto fresh = treeAt(scenario.root() + "/image-source/" + bundleName());
  ASSERT_TRUE(fresh);
  volume.sync();
  volume.ignoreSyncfs();

  const ProgramRun prepared = updater("--prepare");
  ASSERT_EQ(prepared.exitStatus, 0) << prepared.out;
  const ProgramRun applied = updater("--apply");
  ASSERT_EQ(applied.exitStatus, 0) << applied.out;
  testing::killLaunched(launchLog);
  volume.remount();

  const auto installed = treeAt(scenario.destination);
  ASSERT_TRUE(installed) << "nothing at the destination";
  EXPECT_TRUE(*installed == *fresh) << "the destination is not the whole new version";
  EXPECT_EQ(volume.status().counts["syncfs"], 0u) << "syncfs kept nothing here";
}

}  // namespace
}  // namespace updater
