// A reboot between a killed "--apply" and its recovery: the applications
// folder and the job live on a file system that is unmounted and mounted
// again (another device number; what was not flushed is gone, as after a
// power cut). The recovery must still tell the two bundles apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/crash_fs.h"
#include "tests/updater/install/update_flow.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::AppBehaviour;
using testing::FakeApp;
using testing::ProgramRun;
using testing::exists;
using testing::readFile;

class Remount : public testing::UpdateFlowFixture {
 protected:
  void SetUp() override { placeUnder(volume.path()); }
  static dev_t deviceOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_dev;
  }

  quintark::testing::CrashFs volume;
};

TEST_F(Remount, ARecoveryAfterARebootFindsTheBundlesByWhatIsInThem) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::staysSilent;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  volume.sync();

  // Killed once the new version runs: swapped, waiting for a confirmation.
  const ProgramRun killed = updaterSignalled("--apply", SIGKILL, [&] {
    return exists(launchLog) && readFile(launchLog).find("1.4.0 ") != std::string::npos;
  });
  ASSERT_EQ(killed.exitStatus, -1);
  testing::killLaunched(launchLog);  // a reboot ends every process
  const dev_t before = deviceOf(scenario.destination);
  volume.remount();
  ASSERT_NE(deviceOf(scenario.destination), before) << "the volume came back with another device number";

  const ProgramRun recovered = updater("--apply");
  EXPECT_EQ(recovered.exitStatus, 1) << recovered.out;
  EXPECT_EQ(printed(recovered)["message"], "Новая версия не запустилась; восстановлена предыдущая: Установка прервана");
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
  EXPECT_FALSE(exists(scenario.backup));
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", recovered.out);
}

}  // namespace
}  // namespace updater
