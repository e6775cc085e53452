// The updater run as its caller runs it: "--prepare", then "--apply", against
// small fake application bundles and the stand-in macOS tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/updater/install/update_flow.h"
#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/run_program.h"
#include "tests/updater/support/signed_release.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::AppBehaviour;
using testing::FakeApp;
using testing::ProgramRun;
using testing::ReleaseScenario;
using testing::exists;
using testing::readFile;
using testing::writeFile;
using testing::exitedPid;
using testing::waitsForExitOf;

// Inherits the fixture's constructors, so a subclass can pass its own argument to it, and adds one
// helper that captures the Info.plist reads of a single successful "--apply".
class UpdateFlow : public testing::UpdateFlowFixture {
 protected:
  using UpdateFlowFixture::UpdateFlowFixture;

  // Prepares, then applies with every Info.plist read logged: the reads of
  // the "--apply", in order.
  std::vector<std::string> plistReadsOfASuccessfulApply() {
    // EXPECT, not ASSERT, because gtest's ASSERT macros can only be used in functions returning
    // void; a failed prepare still lets the apply run, and both failures are reported.
    EXPECT_EQ(updater("--prepare").exitStatus, 0);
    const std::string plistLog = scenario.root() + "/plist.log";
    // The plist log variable is passed only to this run, so reads made during "--prepare" never
    // reach the log and the list holds the apply's reads alone.
    const ProgramRun applied =
        testing::runUpdater({"--apply", scenario.planPath, "--quiet"}, {"QUINTARK_TEST_PLIST_LOG=" + plistLog});
    EXPECT_EQ(applied.exitStatus, 0) << applied.out;
    // An apply that read no plist may leave no log file, so a missing file counts as an empty list
    // and the caller's comparison fails instead of the read.
    return exists(plistLog) ? testing::launchLines(plistLog) : std::vector<std::string>{};
  }
};

TEST_F(UpdateFlow, PrepareThenApplyInstallsAndConfirmsTheNewVersion) {
  installOld();
  publishImage();
  // A pid that has already ended, so this prepare, and the checks on its output, do not depend on
  // waiting for anything.
  scenario.plan["pids"] = {exitedPid()};
  scenario.writePlan();

  const ProgramRun prepared = updater("--prepare");
  ASSERT_EQ(prepared.exitStatus, 0) << prepared.out;
  // Prepare prints the backup path and the staged version; the candidate's path appears only in
  // prepared.json.
  EXPECT_EQ(prepared.out, "{\"backup\":\"" + scenario.backup + "\",\"ok\":true,\"version\":\"1.4.0\"}\n");
  EXPECT_EQ(readFile(scenario.jobDirectory + "/prepared.json"),
            "{\"candidate\":\"" + scenario.candidate + "\",\"version\":\"1.4.0\"}");
  struct stat status {};
  ASSERT_EQ(::stat(scenario.candidate.c_str(), &status), 0);
  // Only the permission bits are compared: the staged candidate must be open to its owner alone,
  // mode 0700.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  const std::string mount = scenario.jobDirectory + "/mount";
  // The exact order of tools: a read-only attach, a ditto copy that strips resource forks,
  // extended attributes and quarantine, the detach, then the signature check and the architecture
  // check, both against the copied candidate rather than the mounted image.
  EXPECT_EQ(toolCalls(), (std::vector<std::string>{
                             "hdiutil attach -readonly -nobrowse -mountpoint " + mount + " " + scenario.artifact,
                             "ditto --norsrc --noextattr --noqtn " + mount + "/" + bundleName() + " " + scenario.candidate,
                             "hdiutil detach " + mount,
                             "codesign --verify --deep --strict " + scenario.candidate,
                             "lipo -archs " + scenario.candidate + "/Contents/MacOS/" + std::string(product().executable),
                         }));

  // A listed process that lives a second from a moment taken before it
  // started: an apply that waited for it cannot end sooner, however busy the
  // machine.
  const auto start = std::chrono::steady_clock::now();
  // The second listed process lives about one second, so an apply that honours the list cannot
  // swap before it ends.
  scenario.plan["pids"] = {exitedPid(), testing::startShortLivedProcess(1.0)};
  scenario.writePlan();
  const ProgramRun applied = updater("--apply");
  ASSERT_EQ(applied.exitStatus, 0) << applied.out;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << "waited for the listed process";
  EXPECT_EQ(applied.out, "{\"backup\":\"" + scenario.backup + "\",\"ok\":true,\"version\":\"1.4.0\"}\n");
  // result.json holds the very object the run prints, minus the trailing newline.
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", applied.out);
  EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
  EXPECT_EQ(versionAt(scenario.backup), "1.3.4");
  // After a confirmed start the new version is in place, the old one is at the backup path, and
  // the candidate path is empty.
  EXPECT_FALSE(exists(scenario.candidate));
  const auto launches = testing::launchLines(launchLog);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].starts_with("1.4.0 ")) << launches[0];
  // The single launch is the new version, given the ready-file path in the job folder where it
  // writes its confirmation.
  EXPECT_TRUE(launches[0].ends_with(" --post-update-ready " + scenario.jobDirectory + "/ready.json")) << launches[0];
  EXPECT_FALSE(exists(alertLog));
}

// Each bundle's Info.plist is read once per run: the destination (here also
// the running application's bundle) when the job is loaded, the candidate's
// identifier and version when it is validated. While the destination looks
// as it did at the load, the check after the wait reads nothing again.
TEST_F(UpdateFlow, ApplyReadsEachBundleOnce) {
  installOld();
  publishImage();
  // Exactly three reads in this order; any fourth read would mean the destination was read again
  // although nothing about it changed.
  EXPECT_EQ(plistReadsOfASuccessfulApply(),
            (std::vector<std::string>{
                "-c Print :CFBundleIdentifier " + scenario.destination + "/Contents/Info.plist",
                "-c Print :CFBundleIdentifier " + scenario.candidate + "/Contents/Info.plist",
                "-c Print :CFBundleShortVersionString " + scenario.candidate + "/Contents/Info.plist",
            }));
}

TEST_F(UpdateFlow, ARunningApplicationElsewhereIsReadOnceToo) {
  installOld();
  const std::string running = scenario.root() + "/Elsewhere/Quintark.app";
  FakeApp elsewhere;
  elsewhere.version = "1.3.4";
  testing::makeFakeApp(running, elsewhere, launchLog);
  // The plan's "original" now points outside the destination, so the running bundle and the
  // destination are two bundles and each needs its own read.
  scenario.plan["original"] = running;
  publishImage();
  const auto lines = plistReadsOfASuccessfulApply();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "-c Print :CFBundleIdentifier " + scenario.destination + "/Contents/Info.plist");
  EXPECT_EQ(lines[1], "-c Print :CFBundleIdentifier " + running + "/Contents/Info.plist");
  // Four in all: the destination, the running bundle, then the candidate's identifier and version.
  EXPECT_EQ(lines.size(), 4u) << "and the candidate's two keys";
}

TEST_F(UpdateFlow, FirstInstallationIntoAnEmptyPlace) {
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const ProgramRun applied = updater("--apply");
  ASSERT_EQ(applied.exitStatus, 0) << applied.out;
  EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
  EXPECT_FALSE(exists(scenario.backup));
  // With no earlier version there is nothing on disk at the backup path, yet the printed result
  // still names that path.
  EXPECT_EQ(printed(applied)["backup"], scenario.backup);
}

TEST_F(UpdateFlow, WrongConfirmationRollsBackAtOnceAndReopensTheOldVersion) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::confirmsWrong;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);

  const auto start = std::chrono::steady_clock::now();
  const ProgramRun applied = updater("--apply");
  // A wrong confirmation ends the wait at once; 20 seconds is far below the 60-second confirmation
  // limit and still leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_EQ(applied.exitStatus, 1);
  const Json result = printed(applied);
  EXPECT_EQ(result["message"],
            "Новая версия не запустилась; восстановлена предыдущая: Новая версия вернула неверное подтверждение запуска");
  ASSERT_TRUE(result.contains("restarted_pid"));
  // restarted_pid is the previous version started again after the rollback.
  EXPECT_GT(result["restarted_pid"].get<int>(), 0);
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", applied.out);
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
  // The rollback moves the new version back to the candidate path and the previous one back into
  // place, so the backup path is empty again.
  EXPECT_FALSE(exists(scenario.backup));
  // The restart goes through the open tool with -n on the destination, and the second launch line
  // shows the previous version running.
  EXPECT_EQ(testing::waitForLaunchLines(openLog, 1), (std::vector<std::string>{"-n " + scenario.destination}));
  const auto launches = testing::waitForLaunchLines(launchLog, 2);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_TRUE(launches[1].starts_with("1.3.4 ")) << launches[1];
  EXPECT_FALSE(exists(alertLog)) << "quiet";
}

TEST_F(UpdateFlow, FailedApplyShowsTheAlertUnlessQuiet) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::confirmsWrong;
  publishImage(release);
  // false turns quiet off; even then prepare shows no alert, and only the failed apply below does.
  ASSERT_EQ(updater("--prepare", false).exitStatus, 0);
  EXPECT_FALSE(exists(alertLog)) << "prepare never shows it";
  EXPECT_EQ(updater("--apply", false).exitStatus, 1);
  EXPECT_EQ(testing::launchLines(alertLog),
            (std::vector<std::string>{"-e display alert \"Quintark\" message \"Обновление не завершено. Предыдущая "
                                      "версия сохранена. Откройте Quintark и повторите обновление.\" as warning"}));
}

TEST_F(UpdateFlow, UnloadablePlanInApplyShowsTheAlertToo) {
  // A JSON array where an object is needed: the plan cannot be loaded, so no result.json is
  // written, yet the alert still appears.
  writeFile(scenario.planPath, "[]");
  const ProgramRun applied = updater("--apply", false);
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(testing::launchLines(alertLog).size(), 1u);
  EXPECT_FALSE(exists(scenario.jobDirectory + "/result.json"));
}

TEST_F(UpdateFlow, SmokeRunPassesTheFlagAndRestartsTheOldExecutableDirectly) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::confirmsWrong;
  publishImage(release);
  // With smoke_ui both launches carry --smoke-ui, and the restart after the rollback starts the
  // old executable directly with a pid argument instead of through open, so no open log appears.
  scenario.plan["smoke_ui"] = true;
  scenario.writePlan();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const ProgramRun applied = updater("--apply");
  EXPECT_EQ(applied.exitStatus, 1);
  const auto launches = testing::waitForLaunchLines(launchLog, 2);
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_TRUE(launches[0].ends_with(" --post-update-ready " + scenario.jobDirectory + "/ready.json --smoke-ui"))
      << launches[0];
  const std::string restartedPid = std::to_string(printed(applied)["restarted_pid"].get<int>());
  EXPECT_EQ(launches[1], "1.3.4 " + restartedPid + " --smoke-ui");
  EXPECT_FALSE(exists(openLog));
}

TEST_F(UpdateFlow, CandidateTamperedAfterPrepareIsRefused) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  // Changing one resource after prepare breaks the bundle's signature; apply checks it again and
  // refuses before moving anything or launching.
  writeFile(scenario.candidate + "/Contents/Resources/library.html", "<script>changed</script>");
  const ProgramRun applied = updater("--apply");
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(printed(applied)["message"], "Подпись приложения macOS не прошла проверку");
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_FALSE(exists(scenario.backup));
  EXPECT_TRUE(testing::launchLines(launchLog).empty());
}

TEST_F(UpdateFlow, ArtifactSwappedAfterPrepareIsRefused) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  std::string bytes = readFile(scenario.artifact);
  // Flipping the lowest bit of one byte makes the artifact differ from the one prepared, so apply
  // refuses and the old version stays.
  bytes[10] = static_cast<char>(bytes[10] ^ 1);
  writeFile(scenario.artifact, bytes);
  const ProgramRun applied = updater("--apply");
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(printed(applied)["message"], "Проверка файла обновления не пройдена");
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
}

TEST_F(UpdateFlow, SecondPrepareLeavesTheCandidateAlone) {
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  // A marker inside the candidate shows whether the second prepare touched it.
  writeFile(scenario.candidate + "/marker", "kept");
  // The leftover mount folder is cleared, so the existing candidate is what stops the second
  // prepare.
  std::filesystem::remove_all(scenario.jobDirectory + "/mount");
  const ProgramRun again = updater("--prepare");
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(printed(again)["message"], "Подготовленная версия уже существует; повторите установку");
  EXPECT_EQ(readFile(scenario.candidate + "/marker"), "kept");
}

TEST_F(UpdateFlow, FailureToRecordThePreparationLeavesNoCandidate) {
  publishImage();
  // A folder in the record's place: the rename into it fails.
  const std::string record = scenario.jobDirectory + "/prepared.json";
  // Writing a file inside makes the record's path a directory; the updater's rename of its ".part"
  // file onto it then fails.
  writeFile(record + "/inside", "x", 0600);
  const ProgramRun prepared = updater("--prepare");
  EXPECT_EQ(prepared.exitStatus, 1);
  // The record is written to a ".part" file and renamed into place; the message gives the failed
  // rename and its system error text.
  EXPECT_EQ(printed(prepared)["message"], "rename " + record + ".part: Is a directory");
  EXPECT_FALSE(exists(scenario.candidate));
  // On that failure both the staged candidate and the partial record are removed.
  EXPECT_FALSE(exists(record + ".part"));

  // Once the way is clear, preparing again is not blocked by a leftover candidate.
  std::filesystem::remove_all(record);
  std::filesystem::remove_all(scenario.jobDirectory + "/mount");
  const ProgramRun again = updater("--prepare");
  // With the directory gone, a fresh prepare succeeds because the failed one left no candidate
  // behind to block it.
  EXPECT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_TRUE(exists(scenario.candidate));
}

TEST_F(UpdateFlow, FailedImageCopyStillDetachesAndLeavesNoCandidate) {
  publishImage();
  // ditto is told to fail; the tool log then shows attach, the failed ditto, and the detach, so
  // the image is detached even when the copy fails.
  const ProgramRun prepared = testing::runUpdater(
      {"--prepare", scenario.planPath}, {"QUINTARK_TEST_TOOL_LOG=" + toolLog, "QUINTARK_TEST_TOOL_FAIL=ditto"});
  EXPECT_EQ(prepared.exitStatus, 1);
  EXPECT_EQ(printed(prepared)["message"], "ditto: ditto: simulated failure");
  const auto calls = toolCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], "hdiutil detach " + scenario.jobDirectory + "/mount");
  EXPECT_FALSE(exists(scenario.candidate));
  // The mount folder itself stays; only the candidate is cleaned up.
  EXPECT_TRUE(exists(scenario.jobDirectory + "/mount"));
}

TEST_F(UpdateFlow, InvalidReleaseBundleIsRemovedAfterPrepare) {
  FakeApp release;
  // The release executable offers arm64 alone, which the architecture check refuses here; both the
  // candidate and the preparation record are removed.
  release.architectures = "arm64";
  publishImage(release);
  const ProgramRun prepared = updater("--prepare");
  EXPECT_EQ(prepared.exitStatus, 1);
  EXPECT_EQ(printed(prepared)["message"], "Обновление не подходит для процессора этого Mac");
  EXPECT_FALSE(exists(scenario.candidate));
  EXPECT_FALSE(exists(scenario.jobDirectory + "/prepared.json"));
}

TEST_F(UpdateFlow, OnlineArchiveIsExtractedStagedAndInstalled) {
  installOld();
  publishOnlineArchive();
  const ProgramRun prepared = updater("--prepare");
  ASSERT_EQ(prepared.exitStatus, 0) << prepared.out;
  // An online archive is unpacked under job/online and copied from there with the same ditto
  // flags; no attach comes first and no mount folder is made.
  EXPECT_EQ(toolCalls().front(), "ditto --norsrc --noextattr --noqtn " + scenario.jobDirectory + "/online/" +
                                     bundleName() + " " + scenario.candidate);
  EXPECT_FALSE(exists(scenario.jobDirectory + "/mount"));
  const ProgramRun applied = updater("--apply");
  ASSERT_EQ(applied.exitStatus, 0) << applied.out;
  EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
}

TEST_F(UpdateFlow, FilePlantedInAnOnlineCandidateIsRefused) {
  installOld();
  publishOnlineArchive();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  // The comparison with the signed archive runs before the signature check.
  writeFile(scenario.candidate + "/Contents/MacOS/helper", "#!/bin/sh\n", 0755);
  const ProgramRun applied = updater("--apply");
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(printed(applied)["message"], "В подготовленной версии появился посторонний файл");
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
}

class MorvaneFlow : public UpdateFlow {
 protected:
  // The same fixture, given a different product argument, runs the flow for the other application
  // it knows.
  MorvaneFlow() : UpdateFlow("morvane") {}
};

TEST_F(MorvaneFlow, InstallsTheOtherProductFromItsImage) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const ProgramRun applied = updater("--apply");
  ASSERT_EQ(applied.exitStatus, 0) << applied.out;
  EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
  const auto launches = testing::launchLines(launchLog);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].starts_with("1.4.0 "));
}

// The one slow case: a new version that never confirms is given the full minute.
TEST_F(UpdateFlow, SilentNewVersionIsRolledBackAfterSixtySeconds) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::staysSilent;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun applied = updater("--apply");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 60s);
  // At least the full 60-second wait and at most 15 seconds beyond it.
  EXPECT_LT(took, 75s);
  EXPECT_EQ(printed(applied)["message"],
            "Новая версия не запустилась; восстановлена предыдущая: Новая версия не подтвердила запуск за 60 секунд");
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  const auto launches = testing::launchLines(launchLog);
  ASSERT_FALSE(launches.empty());
  std::istringstream first(launches[0]);
  std::string version;
  pid_t newPid = 0;
  // Each launch line begins with the version and the launched process's pid; the new version's pid
  // is read from the first.
  first >> version >> newPid;
  EXPECT_FALSE(testing::processExists(newPid)) << "the new version was killed and reaped";
}


// A termination request while the new version has not confirmed its start is
// a failed start: the new version is stopped, the previous one restored and
// restarted, the result written and the alert shown.
class SignalledApply : public UpdateFlow, public ::testing::WithParamInterface<int> {};

TEST_P(SignalledApply, DuringTheReadyWaitRollsBack) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::staysSilent;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);

  const ProgramRun applied = updaterSignalled(
      "--apply", GetParam(), [&] { return launchedPid("1.4.0 ") != 0; }, /*quiet=*/false);
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(printed(applied)["message"], "Новая версия не запустилась; восстановлена предыдущая: Установка прервана");
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", applied.out);
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
  EXPECT_FALSE(exists(scenario.backup));
  // The new version's process must be gone after the rollback, not left running beside the
  // restored one.
  EXPECT_FALSE(testing::processExists(launchedPid("1.4.0 "))) << "the new version was stopped and reaped";
  EXPECT_EQ(testing::waitForLaunchLines(openLog, 1), (std::vector<std::string>{"-n " + scenario.destination}));
  EXPECT_EQ(testing::launchLines(alertLog).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TerminationRequests, SignalledApply, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(UpdateFlow, SignalWhileTheOldVersionRunsEndsTheApplyBeforeAnythingMoves) {
  installOld();
  publishImage();
  // A listed process that lives 120 seconds keeps the apply waiting long enough to be signalled
  // there.
  scenario.plan["pids"] = {testing::startShortLivedProcess(120)};
  scenario.writePlan();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  std::filesystem::remove(toolLog);  // the last tool before the wait, as "--apply" runs it
  // SIGTERM once lipo has run; the apply is still waiting for the old version, so it ends as a
  // plain interruption with nothing moved and nothing launched.
  const ProgramRun applied = updaterSignalled("--apply", SIGTERM, [&] { return toolCalled("lipo "); });
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(printed(applied)["message"], "Установка прервана");
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", applied.out);
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
  EXPECT_FALSE(exists(scenario.backup));
  // No launch happened; the 120-second listed process is then killed so it does not outlive the
  // test.
  EXPECT_TRUE(testing::launchLines(launchLog).empty());
  ::kill(static_cast<pid_t>(scenario.plan["pids"][0].get<std::int64_t>()), SIGKILL);
}


// The destination is checked again once the old version has gone: what was
// installed there may have changed while it closed, after the check made
// when the job was loaded.
TEST_F(UpdateFlow, DestinationChangedWhileTheOldVersionClosesIsRefused) {
  // Two changes made while the old version closes: the same bundle with one identifier letter
  // altered, or another product's bundle moved into its place.
  const std::vector<std::pair<const char*, std::function<void(const std::string& destination)>>> changes{
      {"its identifier rewritten in place",
       [this](const std::string& destination) {
         const std::string plist = destination + "/Contents/Info.plist";
         std::string text = readFile(plist);
         const std::string identifier(product().bundleIdentifier);
         // The same length, one letter changed.
         text.replace(text.find(identifier) + identifier.size() - 1, 1, identifier.ends_with('q') ? "r" : "q");
         writeFile(plist, text);
       }},
      {"another application put in its place",
       [this](const std::string& destination) {
         std::filesystem::rename(destination, scenario.root() + "/moved.app");
         FakeApp other;
         other.product = "morvane";
         testing::makeFakeApp(destination, other, launchLog);
       }},
  };
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const std::string installed = scenario.root() + "/installed.app";
  // The prepared destination is set aside and copied back before each case, so every change starts
  // from the same bundle.
  std::filesystem::rename(scenario.destination, installed);

  for (const auto& [title, change] : changes) {
    SCOPED_TRACE(title);
    std::filesystem::remove_all(scenario.destination);
    // Clears what an earlier case may have left, so this case's rename and copy start from an
    // empty place.
    std::filesystem::remove_all(scenario.root() + "/moved.app");
    const auto copied = testing::runProgram({"/bin/cp", "-a", installed, scenario.destination});
    ASSERT_EQ(copied.exitStatus, 0) << copied.err;
    const pid_t old = testing::startShortLivedProcess(120);
    scenario.plan["pids"] = {old};
    scenario.writePlan();

    // The callback runs while the updater runs: it waits until the updater is waiting on the old
    // pid, makes the change, then kills that pid so the wait ends.
    const ProgramRun applied = testing::runProgram(
        {UPDATER_UNDER_TEST, "--apply", scenario.planPath, "--quiet"}, {"QUINTARK_TEST_OPEN_LOG=" + openLog},
        [&](pid_t updater) {
          // After two minutes the loop gives up and makes the change anyway, so a hung updater
          // cannot stall the test.
          const auto hung = std::chrono::steady_clock::now() + 2min;
          while (!waitsForExitOf(updater, old) && std::chrono::steady_clock::now() < hung)
            std::this_thread::sleep_for(5ms);
          change(scenario.destination);
          ::kill(old, SIGKILL);
        });
    EXPECT_EQ(applied.exitStatus, 1);
    EXPECT_EQ(printed(applied)["message"], "В этой папке находится другое приложение");
    EXPECT_FALSE(exists(scenario.backup)) << "nothing was moved";
    EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
    EXPECT_TRUE(testing::launchLines(launchLog).empty());
  }
}

TEST_F(UpdateFlow, SignalDuringPrepareRemovesWhatItStaged) {
  publishImage();
  // ditto is made to hang and SIGTERM is sent once its log line appears, while the copy is under
  // way.
  const ProgramRun prepared = updaterSignalled(
      "--prepare", SIGTERM, [&] { return toolCalled("ditto hangs "); }, true, {"QUINTARK_TEST_TOOL_HANG=ditto"});
  EXPECT_EQ(prepared.exitStatus, 1);
  EXPECT_EQ(printed(prepared)["message"], "Установка прервана");
  EXPECT_FALSE(exists(scenario.candidate));
  EXPECT_FALSE(exists(scenario.jobDirectory + "/prepared.json"));
  EXPECT_TRUE(toolCalled("hdiutil detach ")) << "the image is still detached";
  pid_t hung = 0;
  for (const auto& line : toolCalls()) {
    // The hanging ditto logs "ditto hangs " followed by a pid; substr(12) skips exactly that
    // 12-character prefix.
    if (line.starts_with("ditto hangs ")) hung = std::stoi(line.substr(12));
  }
  ASSERT_GT(hung, 0);
  // The tool's child process must also be gone, not left behind by the interrupted prepare.
  EXPECT_FALSE(testing::processExists(hung)) << "the killed tool's child was ended too";
}

// Only a confirmation written after the new version started counts: one left
// in the job folder from before is removed, never taken as the answer.
TEST_F(UpdateFlow, StaleReadyFileNeverConfirms) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::staysSilent;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  // A ready file naming the new version, written before apply starts; the new version stays
  // silent, so only this stale file could confirm it.
  writeFile(scenario.jobDirectory + "/ready.json", "{\"version\":\"1.4.0\"}", 0600);
  const ProgramRun applied = testing::runQuickUpdater({"--apply", scenario.planPath, "--quiet"},
                                                      {"QUINTARK_TEST_OPEN_LOG=" + openLog});
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(printed(applied)["message"],
            "Новая версия не запустилась; восстановлена предыдущая: Новая версия не подтвердила запуск за 60 секунд");
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
}

TEST_F(UpdateFlow, ReadyFileThatCannotBeRemovedStopsTheApplyBeforeAnythingMoves) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  // ready.json is made a non-empty directory so its removal fails; apply must stop with the unlink
  // error before swapping or launching.
  writeFile(scenario.jobDirectory + "/ready.json/inside", "{}");
  const ProgramRun applied = updater("--apply");
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_TRUE(printed(applied)["message"].get<std::string>().starts_with("unlink " + scenario.jobDirectory))
      << applied.out;
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
  EXPECT_FALSE(exists(scenario.backup));
  EXPECT_TRUE(testing::launchLines(launchLog).empty());
}

TEST_F(UpdateFlow, ReadyLinkIsRemovedAndItsTargetKept) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const std::string outside = scenario.root() + "/outside.json";
  writeFile(outside, "{\"version\":\"1.4.0\"}");
  // ready.json is a symlink to a file outside the job folder; the apply removes the link itself
  // while the target's contents stay unchanged.
  std::filesystem::create_symlink(outside, scenario.jobDirectory + "/ready.json");
  const ProgramRun applied = updater("--apply");
  ASSERT_EQ(applied.exitStatus, 0) << applied.out;
  EXPECT_EQ(readFile(outside), "{\"version\":\"1.4.0\"}");
  EXPECT_FALSE(std::filesystem::is_symlink(scenario.jobDirectory + "/ready.json"));
}

// A new version that leaves a daemon behind (in a session of its own, its
// parent gone) does not keep it after the rollback.
TEST_F(UpdateFlow, RollbackLeavesNothingTheNewVersionStarted) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::daemonisesThenConfirmsWrong;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const ProgramRun applied = updater("--apply");
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(printed(applied)["message"],
            "Новая версия не запустилась; восстановлена предыдущая: Новая версия вернула неверное подтверждение запуска");
  // The daemon writes its own launch line with its pid; after the rollback neither it nor the new
  // version's process may exist.
  const pid_t daemon = launchedPid("daemon ");
  ASSERT_GT(daemon, 0);
  EXPECT_FALSE(testing::processExists(daemon));
  EXPECT_FALSE(testing::processExists(launchedPid("1.4.0 ")));
}

// An "--apply" killed outright while the new version was unconfirmed leaves
// its journal; the next "--apply" of the job stops that version, restores the
// previous one and ends as a rollback.
TEST_F(UpdateFlow, NextApplyRecoversFromOneKilledDuringTheWait) {
  installOld();
  FakeApp release;
  release.behaviour = AppBehaviour::staysSilent;
  publishImage(release);
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  const std::string journal = scenario.jobDirectory + "/journal.json";
  // Killed once the new version runs (it runs only once swapped in).
  const ProgramRun killed = updaterSignalled("--apply", SIGKILL, [&] {
    return exists(journal) && readFile(journal).find("\"step\":\"install\"") != std::string::npos &&
           exists(launchLog) && readFile(launchLog).find("1.4.0 ") != std::string::npos;
  });
  // -1 is how a run ended by the signal appears in ProgramRun; no result.json is written and the
  // new version is left in place.
  EXPECT_EQ(killed.exitStatus, -1);
  EXPECT_FALSE(exists(scenario.jobDirectory + "/result.json"));
  EXPECT_EQ(versionAt(scenario.destination), "1.4.0");

  // The recovering apply reads the journal, stops the version the killed run started, and rolls
  // back, reporting an interrupted installation.
  const ProgramRun recovered = updater("--apply");
  EXPECT_EQ(recovered.exitStatus, 1);
  EXPECT_EQ(printed(recovered)["message"], "Новая версия не запустилась; восстановлена предыдущая: Установка прервана");
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", recovered.out);
  EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
  EXPECT_EQ(versionAt(scenario.candidate), "1.4.0");
  EXPECT_FALSE(exists(scenario.backup));
  const pid_t newVersion = launchedPid("1.4.0 ");
  const auto gone = std::chrono::steady_clock::now() + 1min;
  while (testing::processExists(newVersion) && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(testing::processExists(newVersion)) << "the unconfirmed version the killed run started was stopped";
  EXPECT_EQ(testing::waitForLaunchLines(openLog, 1), (std::vector<std::string>{"-n " + scenario.destination}));
}

// Killed after the new version confirmed but before the result: it is kept.
TEST_F(UpdateFlow, NextApplyKeepsAConfirmedVersionWhoseRunWasKilled) {
  installOld();
  publishImage();
  ASSERT_EQ(updater("--prepare").exitStatus, 0);
  ASSERT_EQ(updater("--apply").exitStatus, 0);
  // A full successful apply with its result removed leaves the journal as a run killed just before
  // writing the result would.
  std::filesystem::remove(scenario.jobDirectory + "/result.json");  // as if killed before writing it

  // The next apply finds the confirmed state and keeps the new version, printing the same success
  // object without launching anything again.
  const ProgramRun recovered = updater("--apply");
  EXPECT_EQ(recovered.exitStatus, 0) << recovered.out;
  EXPECT_EQ(recovered.out, "{\"backup\":\"" + scenario.backup + "\",\"ok\":true,\"version\":\"1.4.0\"}\n");
  EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
  EXPECT_EQ(versionAt(scenario.backup), "1.3.4");
  EXPECT_EQ(testing::launchLines(launchLog).size(), 1u) << "nothing started again";
}

}  // namespace
}  // namespace updater
