// "--apply" interrupted as a hostile environment would: a signal at the last
// moment before the swap, a kill after the restart, a retry after a rolled
// back or an unreported attempt, tools that outlive the run, a job folder
// swapped for a link. Each ends with the versions whole and a result that
// tells the truth.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/updater/install/update_flow.h"
#include "tests/updater/support/traced_run.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppBehaviour;
using testing::FakeApp;
using testing::ProgramRun;
using testing::exists;
using testing::readFile;
using testing::writeFile;

const std::string kRolledBack = "Новая версия не запустилась; восстановлена предыдущая: ";

class RecoveryFlow : public testing::UpdateFlowFixture {
 protected:
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> all{"QUINTARK_TEST_TOOL_LOG=" + toolLog, "QUINTARK_TEST_OPEN_LOG=" + openLog,
                                 "QUINTARK_TEST_OSASCRIPT_LOG=" + alertLog};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }
  ProgramRun traced(const std::vector<std::string>& straceOptions, const char* updater = UPDATER_UNDER_TEST) {
    return testing::runTraced(straceOptions, {updater, "--apply", scenario.planPath, "--quiet"}, environment());
  }
  Json journal() const { return Json::parse(readFile(scenario.jobDirectory + "/journal.json")); }
  std::size_t starts(const std::string& version) const {
    std::size_t count = 0;
    for (const auto& line : testing::launchLines(launchLog)) count += line.starts_with(version + " ") ? 1 : 0;
    return count;
  }
  std::size_t restarts() const { return exists(openLog) ? testing::launchLines(openLog).size() : 0; }
  void expectRolledBackState() {
    EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
    EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
    EXPECT_FALSE(exists(scenario.backup));
  }
};

// A retry after a rolled-back attempt is a new attempt; when that one is
// killed after its swap, the next run recovers it even though the first
// attempt's result is still there.
TEST_F(RecoveryFlow, ARetryKilledAfterItsSwapIsRecoveredDespiteAnEarlierResult) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::staysSilent;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const ProgramRun first = testing::runQuickUpdater({"--apply", scenario.planPath, "--quiet"}, environment());
  ASSERT_EQ(first.exitStatus, 1) << first.out;
  expectRolledBackState();
  ASSERT_TRUE(exists(scenario.jobDirectory + "/result.json"));

  // The second attempt is killed once its new version runs.
  const ProgramRun killed = updaterSignalled("--apply", SIGKILL, [&] { return starts("1.4.0") == 2; });
  EXPECT_EQ(killed.exitStatus, -1);
  EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
  EXPECT_EQ(journal()["attempt"], 2);

  const ProgramRun recovered = updater("--apply");
  EXPECT_EQ(recovered.exitStatus, 1);
  EXPECT_EQ(printed(recovered)["message"], kRolledBack + "Установка прервана");
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", recovered.out);
  expectRolledBackState();
  EXPECT_EQ(journal()["step"], "done");
}

// A run that installed and confirmed the new version may be killed before
// its result reached the caller (before or after it recorded its end): the
// caller's retry reports that success and starts nothing.
TEST_F(RecoveryFlow, ARetryAfterASuccessReportsThatSuccess) {
  for (const bool endRecorded : {true, false}) {
    SCOPED_TRACE(endRecorded ? "end recorded" : "end not recorded");
    fs::remove_all(scenario.jobDirectory);
    fs::create_directories(scenario.jobDirectory);
    fs::permissions(scenario.jobDirectory, fs::perms::owner_all);
    fs::remove_all(scenario.destination);
    fs::remove_all(scenario.backup);
    testing::killLaunched(launchLog);
    fs::remove(launchLog);
    installOld();
    publishImage();
    ASSERT_EQ(updater("--prepare").exitStatus, 0);
    const ProgramRun applied = updater("--apply");
    ASSERT_EQ(applied.exitStatus, 0) << applied.out;
    if (!endRecorded) {
      // As the journal stands when a run is killed after its result, before its end.
      Json record = journal();
      record["step"] = "install";
      record.erase("ok");
      writeFile(scenario.jobDirectory + "/journal.json", record.dump(), 0600);
    }
    const ProgramRun retried = updater("--apply");
    EXPECT_EQ(retried.exitStatus, 0) << retried.out;
    EXPECT_EQ(retried.out, applied.out);
    EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", retried.out);
    EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
    EXPECT_EQ(versionAt(scenario.backup), "1.3.4");
    EXPECT_EQ(starts("1.4.0"), 1u) << "nothing started again";
    EXPECT_EQ(restarts(), 0u);
  }
}

// SIGTERM delivered at any call before the swap ends the run with nothing
// moved and nothing started; the journal's "install" record is then closed,
// so no later run restarts anything either.
TEST_F(RecoveryFlow, ASignalAtAnyCallBeforeTheSwapMovesAndStartsNothing) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const std::string pristine = scenario.root() + "/pristine";
  ASSERT_EQ(testing::runProgram({"/bin/cp", "-a", scenario.jobDirectory, pristine}).exitStatus, 0);

  const std::vector<std::string> kinds{"unlink", "unlinkat", "write", "fsync", "rename", "renameat", "renameat2"};
  std::string names;
  for (const auto& kind : kinds) names += (names.empty() ? "" : ",") + kind;
  const std::string log = scenario.root() + "/calls.log";
  ASSERT_EQ(traced({"-o", log, "-e", "trace=" + names}).exitStatus, 0);
  // Each call before the exchange, counted per call name.
  std::vector<std::pair<std::string, int>> points;
  std::map<std::string, int> seen;
  for (const auto& call : testing::tracedCalls(log)) {
    if (call.line.find("RENAME_EXCHANGE") != std::string::npos) break;
    points.emplace_back(call.name, ++seen[call.name]);
  }
  ASSERT_GT(points.size(), 3u);

  for (const auto& [name, n] : points) {
    const std::string point = name + " #" + std::to_string(n);
    testing::killLaunched(launchLog);
    fs::remove(launchLog);
    fs::remove(openLog);
    fs::remove_all(scenario.destination);
    fs::remove_all(scenario.candidate);
    fs::remove_all(scenario.backup);
    installOld();
    ASSERT_EQ(testing::runProgram({"/bin/cp", "-a", scenario.root() + "/image-source/Quintark.app", scenario.candidate})
                  .exitStatus, 0);
    fs::remove_all(scenario.jobDirectory);
    ASSERT_EQ(testing::runProgram({"/bin/cp", "-a", pristine, scenario.jobDirectory}).exitStatus, 0);

    const ProgramRun run = traced(testing::signalAt(name, n, "SIGTERM"));
    EXPECT_EQ(run.exitStatus, 1) << point;
    EXPECT_EQ(printed(run)["message"], "Установка прервана") << point;
    expectRolledBackState();
    EXPECT_EQ(starts("1.4.0"), 0u) << point << ": the new version was started";
    EXPECT_EQ(restarts(), 0u) << point;
    // And no later run takes it for an interrupted install.
    if (exists(scenario.jobDirectory + "/journal.json")) {
      EXPECT_EQ(journal()["step"], "done") << point;
    }
    if (HasFailure()) break;
  }
}

// Killed after it restarted the previous version but before its result: the
// recovery finishes the attempt without a second restart.
TEST_F(RecoveryFlow, ThePreviousVersionIsRestartedOnceAcrossAKilledRunAndItsRecovery) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::confirmsWrong;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const std::string log = scenario.root() + "/writes.log";
  ASSERT_EQ(traced({"-o", log, "-e", "trace=write"}).exitStatus, 1);
  int resultWrite = 0;
  int writes = 0;
  for (const auto& call : testing::tracedCalls(log)) {
    ++writes;
    if (call.line.find("{\\\"backup\\\"") != std::string::npos) {
      resultWrite = writes;
      break;
    }
  }
  ASSERT_GT(resultWrite, 0);
  // Back to before the run (its restart, which returns at once, logged first).
  ASSERT_EQ(testing::waitForLaunchLines(openLog, 1).size(), 1u);
  testing::killLaunched(launchLog);
  fs::remove(openLog);
  fs::rename(scenario.candidate, scenario.root() + "/rolled-back-new");
  for (const char* name : {"journal.json", "result.json"}) fs::remove(scenario.jobDirectory + "/" + name);
  fs::rename(scenario.root() + "/rolled-back-new", scenario.candidate);

  const ProgramRun killed = traced(testing::signalAt("write", resultWrite, "SIGKILL"));
  EXPECT_EQ(killed.exitStatus, -1);
  EXPECT_EQ(testing::waitForLaunchLines(openLog, 1).size(), 1u) << "restarted before the kill";
  EXPECT_FALSE(exists(scenario.jobDirectory + "/result.json"));
  EXPECT_EQ(journal()["step"], "restart");

  const ProgramRun recovered = updater("--apply");
  EXPECT_EQ(recovered.exitStatus, 1);
  EXPECT_EQ(printed(recovered)["message"], kRolledBack + "Новая версия вернула неверное подтверждение запуска");
  expectRolledBackState();
  EXPECT_FALSE(printed(recovered).contains("restarted_pid")) << "the recovery started nothing";
  EXPECT_EQ(restarts(), 1u) << "one restart in all";
}

// An attach cut short by a signal may already have mounted the image: it is
// detached before the run ends.
TEST_F(RecoveryFlow, AnAttachCutShortIsDetached) {
  publishImage();
  const ProgramRun prepared = updaterSignalled(
      "--prepare", SIGTERM, [&] { return toolCalled("hdiutil hangs "); }, true,
      {"QUINTARK_TEST_TOOL_HANG_AFTER=hdiutil:attach"});
  EXPECT_EQ(prepared.exitStatus, 1);
  EXPECT_EQ(printed(prepared)["message"], "Установка прервана");
  EXPECT_TRUE(toolCalled("hdiutil detach " + scenario.jobDirectory + "/mount"));
  EXPECT_TRUE(fs::is_empty(scenario.jobDirectory + "/mount"));
  EXPECT_FALSE(exists(scenario.candidate));
}

// Tools that outlived a killed run may leave the image attached: the next
// run of the job detaches it before anything else.
TEST_F(RecoveryFlow, AMountLeftByAKilledRunIsDetachedFirst) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  writeFile(scenario.jobDirectory + "/mount/Quintark.app/Contents/Info.plist", "left attached");
  fs::remove(toolLog);
  ASSERT_EQ(updater("--apply").exitStatus, 0);
  ASSERT_FALSE(toolCalls().empty());
  EXPECT_EQ(toolCalls().front(), "hdiutil detach " + scenario.jobDirectory + "/mount");
  EXPECT_TRUE(fs::is_empty(scenario.jobDirectory + "/mount"));
}

// The job folder's name is swapped for a link to another folder while the
// updater waits for the old version: everything the run reads and writes
// stays in the folder it checked. The new version, told the path, writes its
// confirmation into the other folder, which counts for nothing: the run rolls
// back.
TEST_F(RecoveryFlow, AJobFolderSwappedForALinkChangesNothing) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const pid_t old = testing::startShortLivedProcess(600);
  scenario.plan["pids"] = {old};
  scenario.writePlan();
  const std::string moved = scenario.root() + "/moved-job";
  const std::string impostor = scenario.root() + "/impostor";
  fs::create_directories(impostor);
  fs::permissions(impostor, fs::perms::owner_all);

  const ProgramRun applied = testing::runProgram(
      {UPDATER_QUICK_READY, "--apply", scenario.planPath, "--quiet"}, environment(), [&](pid_t updater) {
        const auto hung = std::chrono::steady_clock::now() + 2min;
        while (!testing::waitsForExitOf(updater, old) && std::chrono::steady_clock::now() < hung) {
          std::this_thread::sleep_for(5ms);
        }
        fs::rename(scenario.jobDirectory, moved);
        fs::create_directory_symlink(impostor, scenario.jobDirectory);
        ::kill(old, SIGKILL);
      });
  EXPECT_EQ(applied.exitStatus, 1) << applied.out;
  EXPECT_EQ(printed(applied)["message"], kRolledBack + "Новая версия не подтвердила запуск за 60 секунд");
  EXPECT_TRUE(exists(impostor + "/ready.json")) << "the new version wrote where its path led";
  EXPECT_FALSE(exists(impostor + "/result.json"));
  EXPECT_FALSE(exists(impostor + "/journal.json"));
  EXPECT_EQ(readFile(moved + "/result.json") + "\n", applied.out);
  expectRolledBackState();
}

// A candidate is installed only with the record of a completed preparation:
// one whose "--prepare" was cut short (a power cut before its flush, say)
// may look whole and still differ from the release in what no check seals.
TEST_F(RecoveryFlow, ACandidateWithoutItsPreparedRecordIsNotInstalled) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const std::string record = scenario.jobDirectory + "/prepared.json";
  const std::string written = readFile(record);
  for (const std::string& replacement : {std::string(), std::string("{\"candidate\":\"elsewhere\",\"version\":\"1.4.0\"}")}) {
    fs::remove(record);
    if (!replacement.empty()) writeFile(record, replacement, 0600);
    const ProgramRun applied = updater("--apply");
    EXPECT_EQ(applied.exitStatus, 1);
    EXPECT_EQ(printed(applied)["message"], "Версия в образе не совпадает с подписанным выпуском");
    expectRolledBackState();
    EXPECT_EQ(starts("1.4.0"), 0u);
  }
  fs::remove(record);
  writeFile(record, written, 0600);
  EXPECT_EQ(updater("--apply").exitStatus, 0);
}

// A signal while the plan's bundles are checked (a tool run) ends the run as
// interrupted, not in the cut tool's words, and the result is still written.
TEST_F(RecoveryFlow, AnInterruptionWhileThePlanLoadsIsReportedAsSuch) {
  installOld();
  publishImage();
  const ProgramRun applied = updaterSignalled(
      "--apply", SIGTERM, [&] { return toolCalled("PlistBuddy hangs "); }, true,
      {"QUINTARK_TEST_TOOL_HANG=PlistBuddy"});
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(printed(applied)["message"], "Установка прервана");
  EXPECT_EQ(printed(applied)["version"], "1.4.0");
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", applied.out);
}

}  // namespace
}  // namespace updater
