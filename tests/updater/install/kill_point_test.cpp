// A real "--apply" of a real update, killed with SIGKILL at each rename,
// exchange, unlink, write and fsync it makes, one point per run: strace
// traces the updater alone (no -f), so the programs it starts live on as
// they would. After each kill the destination must hold a whole application,
// byte for byte the previous or the new one, neither version may be lost,
// and the next "--apply" of the job must end in the documented state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/run_program.h"
#include "tests/updater/support/signed_release.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::AppBehaviour;
using testing::FakeApp;
using testing::ProgramRun;
using testing::exists;
using testing::readFile;

const std::vector<std::string> kKillSyscalls{"rename", "renameat", "renameat2", "unlink", "unlinkat",
                                             "write",  "fsync",    "fdatasync"};

// A folder tree as bytes: every entry's relative path, type, permission bits
// and content (or link text).
using Tree = std::map<std::string, std::string>;

std::optional<Tree> treeAt(const std::string& root) {
  struct stat top {};
  if (::lstat(root.c_str(), &top) != 0) return std::nullopt;
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat status {};
    ::lstat(path.c_str(), &status);
    std::string entry = std::to_string(status.st_mode) + ":";
    if (S_ISREG(status.st_mode)) entry += readFile(path);
    if (S_ISLNK(status.st_mode)) entry += fs::read_symlink(path).string();
    tree[path.substr(root.size())] = entry;
  }
  return tree;
}

struct Scenario {
  const char* name;
  bool previous;           // an installed version to replace
  AppBehaviour behaviour;  // what the new version does
};
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class KillPoints : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    launchLog = scenario.root() + "/launches.log";
    openLog = scenario.root() + "/open.log";
    const pid_t gone = testing::startShortLivedProcess(0);
    while (testing::processExists(gone)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scenario.plan["pids"] = {gone};
    if (GetParam().previous) {
      FakeApp old;
      old.version = "1.3.4";
      old.behaviour = AppBehaviour::exits;
      testing::makeFakeApp(scenario.destination, old, launchLog);
      previous = treeAt(scenario.destination);
    }
    FakeApp release;
    release.behaviour = GetParam().behaviour;
    const std::string folder = scenario.root() + "/image-source";
    testing::makeFakeApp(folder + "/Quintark.app", release, launchLog);
    testing::makeTestImage(folder, scenario.root() + "/built.dmg");
    scenario.setArtifact(readFile(scenario.root() + "/built.dmg"),
                         testing::releaseUrl("Quintark", "1.4.0", "macOS-x86_64.dmg"));
    scenario.writePlan();
    const ProgramRun prepared = testing::runQuickUpdater({"--prepare", scenario.planPath, "--quiet"});
    ASSERT_EQ(prepared.exitStatus, 0) << prepared.out;
    fresh = treeAt(scenario.candidate);
    ASSERT_TRUE(fresh);
    pristine = scenario.root() + "/pristine";
    fs::create_directories(pristine);
    copy(applications(), pristine + "/Applications");
    copy(scenario.jobDirectory, pristine + "/job");
  }
  void TearDown() override { testing::killLaunched(launchLog); }

  std::string applications() const { return fs::path(scenario.destination).parent_path().string(); }
  static void copy(const std::string& from, const std::string& to) {
    const ProgramRun copied = testing::runProgram({"/bin/cp", "-a", from, to});
    ASSERT_EQ(copied.exitStatus, 0) << copied.err;
  }
  // Back to the moment after "--prepare", with nothing of the last run running.
  void restore() {
    testing::killLaunched(launchLog);
    fs::remove(launchLog);
    fs::remove(launchLog + ".starts");
    fs::remove(openLog);
    fs::remove_all(applications());
    fs::remove_all(scenario.jobDirectory);
    copy(pristine + "/Applications", applications());
    copy(pristine + "/job", scenario.jobDirectory);
  }

  std::vector<std::string> environment() const { return {"QUINTARK_TEST_OPEN_LOG=" + openLog}; }
  ProgramRun traced(const std::vector<std::string>& straceOptions) {
    // The leak checker of a sanitized build cannot run under ptrace; the
    // traced run leaves leak checking to the untraced ones.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv{
        "/usr/bin/env",
        std::string("ASAN_OPTIONS=") + (sanitizerOptions ? std::string(sanitizerOptions) + ":" : "") + "detect_leaks=0",
        "/usr/bin/strace", "-qq"};
    argv.insert(argv.end(), straceOptions.begin(), straceOptions.end());
    argv.insert(argv.end(), {UPDATER_QUICK_READY, "--apply", scenario.planPath, "--quiet"});
    return testing::runProgram(argv, environment());
  }

  // How often an undisturbed run makes each of the calls.
  std::map<std::string, int> callCounts() {
    restore();
    const std::string log = scenario.root() + "/calls.log";
    std::string names;
    for (const auto& name : kKillSyscalls) names += (names.empty() ? "" : ",") + name;
    const ProgramRun run = traced({"-o", log, "-e", "trace=" + names});
    EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.err;
    std::map<std::string, int> counts;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) {
      const auto open = line.find('(');
      if (open != std::string::npos) ++counts[line.substr(0, open)];
    }
    return counts;
  }

  // Where each version is: the place names holding a tree equal to it.
  std::string describe() const {
    std::ostringstream out;
    for (const auto& [name, path] : places()) {
      const auto tree = treeAt(path);
      out << name << "=" << (!tree ? "nothing" : *tree == *fresh ? "new" : previous && *tree == *previous ? "previous" : "other") << " ";
    }
    return out.str();
  }
  std::vector<std::pair<std::string, std::string>> places() const {
    return {{"destination", scenario.destination}, {"candidate", scenario.candidate}, {"backup", scenario.backup}};
  }
  bool versionSomewhere(const Tree& version) const {
    for (const auto& [name, path] : places()) {
      if (treeAt(path) == version) return true;
    }
    return false;
  }

  // The state a finished run documents: the new version kept, or rolled back.
  void expectDocumentedState(bool kept, const std::string& context) const {
    const std::string where = context + " " + describe();
    if (kept) {
      EXPECT_EQ(treeAt(scenario.destination), fresh) << where;
      EXPECT_EQ(treeAt(scenario.backup), previous) << where;
      EXPECT_FALSE(exists(scenario.candidate)) << where;
    } else {
      EXPECT_EQ(treeAt(scenario.destination), previous) << where;
      EXPECT_EQ(treeAt(scenario.candidate), fresh) << where;
      EXPECT_FALSE(exists(scenario.backup)) << where;
    }
  }

  testing::ReleaseScenario scenario;
  std::string launchLog, openLog, pristine;
  std::optional<Tree> previous;  // nothing for a first installation
  std::optional<Tree> fresh;
};

TEST_P(KillPoints, EveryKillLeavesAWholeApplicationAndTheNextApplyFinishes) {
  const auto counts = callCounts();
  ASSERT_FALSE(counts.empty());
  int tried = 0;
  for (const auto& [call, count] : counts) {
    for (int n = 1; n <= count; ++n) {
      const std::string point = call + " #" + std::to_string(n);
      restore();
      const ProgramRun killed =
          traced({"-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n)});
      if (killed.exitStatus != -1) continue;  // this run made fewer such calls
      ++tried;

      // The destination holds a whole application (or, for a first
      // installation, possibly still nothing), and neither version is lost.
      const auto installed = treeAt(scenario.destination);
      EXPECT_TRUE(installed == fresh || installed == previous) << point << ": " << describe();
      EXPECT_TRUE(versionSomewhere(*fresh)) << point << ": new version lost: " << describe();
      if (previous) {
        EXPECT_TRUE(versionSomewhere(*previous)) << point << ": previous version lost: " << describe();
      }

      const std::string resultPath = scenario.jobDirectory + "/result.json";
      if (exists(resultPath)) {
        // Killed after it finished: the result stands for the state left.
        const bool ok = Json::parse(readFile(resultPath))["ok"].get<bool>();
        expectDocumentedState(ok, point + " (finished)");
        continue;
      }
      const ProgramRun next = testing::runQuickUpdater({"--apply", scenario.planPath, "--quiet"}, environment());
      ASSERT_TRUE(next.exitStatus == 0 || next.exitStatus == 1) << point << ": " << next.err;
      ASSERT_TRUE(exists(resultPath)) << point;
      EXPECT_EQ(readFile(resultPath) + "\n", next.out) << point;
      const bool ok = next.exitStatus == 0;
      if (GetParam().behaviour == AppBehaviour::staysSilent) {
        EXPECT_FALSE(ok) << point << ": " << next.out;
      }
      expectDocumentedState(ok, point + " then " + next.out);
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  std::cout << "[ kill points ] " << GetParam().name << ": " << tried << " kill points tried\n";
  EXPECT_GT(tried, 10);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, KillPoints,
                         ::testing::Values(Scenario{"ConfirmedStart", true, AppBehaviour::confirms},
                                           Scenario{"NeverConfirmed", true, AppBehaviour::staysSilent},
                                           Scenario{"FirstInstall", false, AppBehaviour::confirms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace updater
