/*
 * Runs the built updater as a child process and checks its command-line contract: exit statuses,
 * silence on wrong usage, the single JSON line it prints, and how that line matches "result.json"
 * in the job folder. ReleaseScenario supplies the plan path, job folder, artifact and backup, and
 * `writePlan` makes a plan that loads. Runs without `writePlan` leave an unloadable plan, so they
 * fail before any job data is known. The last test spawns the updater by hand, because it needs a
 * closed output pipe and a default SIGPIPE that `runUpdater` does not give.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/updater/support/run_program.h"
#include "tests/updater/support/signed_release.h"

namespace updater {
namespace {

using testing::ReleaseScenario;
using testing::exists;
using testing::readFile;
using testing::runProgram;
using testing::runUpdater;
using testing::writeFile;

// Keeps the keys in the order `items()` yields them; the expected lists below are alphabetical, so
// those comparisons check both the set of keys and that order.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Prints only the version and a newline, and exits 0.
TEST(UpdaterCommandLine, VersionAlone) {
  const auto run = runUpdater({"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "0.7.0\n");
}

// The one valid shape shown is a mode, the plan, then an optional trailing "--quiet". Each list
// here breaks that shape: a missing plan, extra or repeated arguments, a wrongly cased flag, an
// unknown mode, or a misplaced "--quiet". All must end with status 2 and print nothing on either
// stream.
TEST(UpdaterCommandLine, WrongUsageExitsTwoSilently) {
  const std::string plan = "/tmp/update-0123456789abcdef0123456789abcdef/plan.json";
  const std::vector<std::string> wrong[] = {
      {},
      {"--version", "x"},
      {"x", "--version"},
      {"--prepare"},
      {"--apply"},
      {"--Prepare", plan},
      {"--install", plan},
      {"--prepare", plan, "extra"},
      {"--prepare", plan, "--quiet", "--quiet"},
      {"--quiet", "--prepare", plan},
      {"--prepare", "--quiet", plan},
      {"--prepare", "--quiet"},
      {"--apply", plan, "--QUIET"},
      {plan, "--prepare"},
  };
  for (const auto& arguments : wrong) {
    const auto run = runUpdater(arguments);
    std::string joined;
    // Joins the arguments so that a failing expectation names the list that caused it.
    for (const auto& a : arguments) joined += a + " ";
    EXPECT_EQ(run.exitStatus, 2) << joined;
    EXPECT_EQ(run.out, "") << joined;
    EXPECT_EQ(run.err, "") << joined;
  }
}

// A plan that is not JSON fails both modes with status 1. The printed line holds only "message"
// and "ok", and no "result.json" is written.
TEST(UpdaterCommandLine, UnloadablePlanPrintsOnlyMessageAndOk) {
  ReleaseScenario scenario;
  writeFile(scenario.planPath, "{not a plan");
  for (const std::string mode : {"--prepare", "--apply"}) {
    const auto run = runUpdater({mode, scenario.planPath, "--quiet"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "{\"message\":\"План установки повреждён\",\"ok\":false}\n");
    EXPECT_FALSE(exists(scenario.jobDirectory + "/result.json"));
  }
}

// The plan loads but its artifact is gone, so "--prepare" fails after loading. The printed object
// then also carries the backup and version from the plan, yet "--prepare" leaves neither
// "result.json" nor "prepared.json".
TEST(UpdaterCommandLine, FailedPrepareAfterLoadingNamesVersionAndBackup) {
  ReleaseScenario scenario;
  scenario.writePlan();
  std::filesystem::remove(scenario.artifact);
  const auto run = runUpdater({"--prepare", scenario.planPath});
  EXPECT_EQ(run.exitStatus, 1);
  const Json printed = Json::parse(run.out);
  EXPECT_EQ(keysOf(printed), (std::vector<std::string>{"backup", "message", "ok", "version"}));
  EXPECT_EQ(printed["message"], "Файл обновления отсутствует или изменился");
  EXPECT_EQ(printed["backup"], scenario.backup);
  EXPECT_EQ(printed["version"], "1.4.0");
  EXPECT_FALSE(exists(scenario.jobDirectory + "/result.json"));
  EXPECT_FALSE(exists(scenario.jobDirectory + "/prepared.json"));
}

// "--apply" with no earlier "--prepare" fails. The stored result is exactly the printed line, and
// no ".part" file is left behind.
TEST(UpdaterCommandLine, FailedApplyStoresWhatItPrints) {
  ReleaseScenario scenario;
  scenario.writePlan();
  const auto run = runUpdater({"--apply", scenario.planPath, "--quiet"});
  EXPECT_EQ(run.exitStatus, 1);
  ASSERT_TRUE(run.out.ends_with("}\n"));
  // The printed line ends with a newline and the file does not, hence the appended "\n".
  EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", run.out);
  const Json printed = Json::parse(run.out);
  EXPECT_EQ(keysOf(printed), (std::vector<std::string>{"backup", "message", "ok", "version"}));
  // Nothing was prepared: the message says so, not that the release is wrong.
  EXPECT_EQ(printed["message"], "Подготовленная версия отсутствует; запустите подготовку (--prepare) заново");
  EXPECT_FALSE(exists(scenario.jobDirectory + "/result.json.part"));
}

// Only the updater writes "result.json" in a job folder: a ".part" of it is
// what a killed run left, and must not keep the result from being written.
TEST(UpdaterCommandLine, AStalePartOfTheResultIsReplacedNotFollowed) {
  ReleaseScenario scenario;
  scenario.writePlan();
  // The first pass leaves a stale regular file; the second leaves a symlink to a file outside the
  // job folder, whose contents must survive unchanged.
  for (const bool link : {false, true}) {
    const std::string part = scenario.jobDirectory + "/result.json.part";
    const std::string elsewhere = scenario.root() + "/elsewhere";
    // Removes the previous pass's result, so each pass must write it again.
    std::filesystem::remove(scenario.jobDirectory + "/result.json");
    if (link) {
      writeFile(elsewhere, "not to be touched");
      std::filesystem::create_symlink(elsewhere, part);
    } else {
      writeFile(part, "stale");
    }
    const auto run = runUpdater({"--apply", scenario.planPath, "--quiet"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", run.out);
    EXPECT_FALSE(exists(part));
    EXPECT_EQ(keysOf(Json::parse(run.out)), (std::vector<std::string>{"backup", "message", "ok", "version"}));
    if (link) {
      EXPECT_EQ(readFile(elsewhere), "not to be touched");
    }
  }
}

// A build with no configured key refuses the release before any plan data appears: only "message"
// and "ok" are printed.
TEST(UpdaterCommandLine, WithoutAConfiguredKeyEveryReleaseIsRefused) {
  ReleaseScenario scenario;
  scenario.writePlan();
  const auto run = runProgram({UPDATER_WITHOUT_KEY, "--prepare", scenario.planPath});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "{\"message\":\"Не удалось подтвердить подлинность обновления\",\"ok\":false}\n");
}

// The caller may stop reading (it is the application that quits) before the
// result is printed. The run must still end with its status, and a failed
// --apply must still show the alert: the user has no other way to learn of it.
TEST(UpdaterCommandLine, ACallerThatStoppedReadingStillGetsTheStatusAndTheAlert) {
  // An unloadable plan makes "--apply" fail early, so the run only has to report and alert.
  ReleaseScenario scenario;
  writeFile(scenario.planPath, "{not a plan");
  const std::string alertLog = scenario.root() + "/alerts.log";

  // The read end is closed before the spawn, so any write to the child's stdout hits a pipe with
  // no reader.
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ::close(output[0]);  // nobody will read what is printed
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // Resets SIGPIPE to its default in the child. An ignored disposition inherited from the test
  // runner would otherwise hide a death by SIGPIPE.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  // Copies this process's environment and adds the log variable, so the alert the updater shows is
  // recorded where the test can read it.
  std::vector<std::string> strings{UPDATER_UNDER_TEST, "--apply", scenario.planPath};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back("QUINTARK_TEST_OSASCRIPT_LOG=" + alertLog);
  std::vector<char*> argv, envp;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : environment) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(output[1]);
  ASSERT_EQ(started, 0);
  int status = 0;
  // Retries `waitpid` when a signal interrupts it, so `status` always comes from the child.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  // A child killed by SIGPIPE would show here as a signal, and the message names that signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ASSERT_TRUE(exists(alertLog));
  EXPECT_NE(readFile(alertLog).find("display alert \"Quintark\""), std::string::npos);
}

}  // namespace
}  // namespace updater
