// "--apply" with its job folder on a file system that fills up while the new
// version starts: the result file is this attempt's or none (never an earlier
// attempt's), the printed line says when it could not be written, and a
// rollback restarts the previous version only once its restart is recorded:
// exactly once across any number of retries. The job folder lives on a small
// tmpfs of its own, which the new version fills (QUINTARK_TEST_APP_FILL)
// after writing its confirmation and before putting it in place; the
// applications folder stays on the test's own file system.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/updater/install/update_flow.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::exists;
using testing::readFile;

const std::string kRolledBack = "Новая версия не запустилась; восстановлена предыдущая: ";
const std::string kRestoredNotRestarted =
    "Новая версия не запустилась; восстановлена предыдущая, но не открыта, так как журнал установки не записан: ";

class FullJobDisk : public testing::UpdateFlowFixture {
 protected:
  void SetUp() override {
    disk = scenario.root() + "/job-disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a 1 MiB tmpfs for the job folder (needs root or CAP_SYS_ADMIN): "
                   << std::strerror(errno);
    }
    mounted = true;
    scenario.jobDirectory = testing::makeJobDirectory(disk);
    scenario.planPath = scenario.jobDirectory + "/plan.json";
    installOld();
    publishImage();
    ASSERT_EQ(updater("--prepare").exitStatus, 0);
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  }

  ProgramRun apply(const std::vector<std::string>& environment = {}) {
    std::vector<std::string> all{"QUINTARK_TEST_OPEN_LOG=" + openLog, "QUINTARK_TEST_TOOL_LOG=" + toolLog};
    all.insert(all.end(), environment.begin(), environment.end());
    return testing::runUpdater({"--apply", scenario.planPath, "--quiet"}, all);
  }
  std::string filler() const { return disk + "/filler"; }
  std::string result() const { return scenario.jobDirectory + "/result.json"; }
  std::size_t restarts() const { return exists(openLog) ? testing::launchLines(openLog).size() : 0; }
  std::size_t starts(const std::string& version) const {
    std::size_t count = 0;
    for (const auto& line : testing::launchLines(launchLog)) {
      count += line.starts_with(version + " ") && line.find(" --post-update-ready ") != std::string::npos ? 1 : 0;
    }
    return count;
  }

  std::string disk;
  bool mounted = false;
};

TEST_F(FullJobDisk, AnEarlierAttemptsResultNeverStandsForALaterOne) {
  // Attempt 1 is refused and rolled back: its result says so.
  const ProgramRun refused = apply({"QUINTARK_TEST_APP_WRONG=1"});
  ASSERT_EQ(refused.exitStatus, 1) << refused.out;
  ASSERT_EQ(Json::parse(readFile(result()))["ok"], false);

  // Attempt 2 installs and is confirmed, with no room left for its result.
  const ProgramRun installed = apply({"QUINTARK_TEST_APP_FILL=" + filler()});
  ASSERT_EQ(installed.exitStatus, 0) << installed.out;
  const Json printed = Json::parse(installed.out);
  EXPECT_EQ(printed["ok"], true);
  EXPECT_EQ(printed["result_file"], false) << "the caller learns that the file is missing";
  EXPECT_FALSE(exists(result())) << "attempt 1's failure must not stand for attempt 2: " << readFile(result());
  EXPECT_EQ(versionAt(scenario.destination), "1.4.0");

  // With room again, the retry reports the success once more, and starts nothing.
  fs::remove(filler());
  const ProgramRun retried = apply();
  ASSERT_EQ(retried.exitStatus, 0) << retried.out;
  EXPECT_EQ(retried.out, "{\"backup\":\"" + scenario.backup + "\",\"ok\":true,\"version\":\"1.4.0\"}\n");
  EXPECT_EQ(readFile(result()) + "\n", retried.out);
  EXPECT_EQ(starts("1.4.0"), 2u) << "one start per attempt";
  EXPECT_EQ(testing::waitForLaunchLines(openLog, 1).size(), 1u) << "attempt 1's restart only";
}

TEST_F(FullJobDisk, ARollbackRestartsThePreviousVersionOnceAcrossRetries) {
  // The new version confirms a wrong version once the disk is full: the
  // rollback's records cannot be written.
  const ProgramRun failed = apply({"QUINTARK_TEST_APP_WRONG=1", "QUINTARK_TEST_APP_FILL=" + filler()});
  ASSERT_EQ(failed.exitStatus, 1) << failed.out;
  Json printed = Json::parse(failed.out);
  EXPECT_EQ(printed["message"], kRestoredNotRestarted + "Новая версия вернула неверное подтверждение запуска");
  EXPECT_EQ(printed["result_file"], false);
  EXPECT_FALSE(printed.contains("restarted_pid"));
  EXPECT_EQ(restarts(), 0u) << "no restart without its record";
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");

  // A retry on the still full disk cannot record the restart either.
  const ProgramRun stillFull = apply();
  EXPECT_EQ(stillFull.exitStatus, 1) << stillFull.out;
  EXPECT_TRUE(Json::parse(stillFull.out)["message"].get<std::string>().starts_with(kRestoredNotRestarted))
      << stillFull.out;
  EXPECT_FALSE(Json::parse(stillFull.out).contains("restarted_pid"));
  EXPECT_EQ(restarts(), 0u);

  // With room again the retry restarts it, once; the attempt is then finished.
  fs::remove(filler());
  const ProgramRun recovered = apply();
  EXPECT_EQ(recovered.exitStatus, 1) << recovered.out;
  printed = Json::parse(recovered.out);
  EXPECT_TRUE(printed["message"].get<std::string>().starts_with(kRolledBack)) << recovered.out;
  EXPECT_GT(printed["restarted_pid"].get<int>(), 0);
  EXPECT_EQ(readFile(result()) + "\n", recovered.out);
  // The restart tool logs its call while the updater ends.
  EXPECT_EQ(testing::waitForLaunchLines(openLog, 1).size(), 1u);
  EXPECT_EQ(Json::parse(readFile(scenario.jobDirectory + "/journal.json"))["step"], "done");
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(starts("1.4.0"), 1u);
}

}  // namespace
}  // namespace updater
