// A real "--apply" of a real update, interrupted at each call it makes that
// moves or writes anything (rename, exchange, unlink, write, flush; counted
// per call name, one point per run), with SIGKILL and with SIGTERM. strace
// traces the updater alone (no -f), so the programs it starts live on as they
// would. A killed run is followed by a recovering "--apply", itself killed at
// each of its own calls, and then by a third run. After every stop the
// destination holds a whole application, byte for byte the previous or the
// new one (or, for a first installation, possibly nothing), neither version is
// lost, and in the end "result.json" tells the truth about what is installed.
//
// The second level is sampled in the suite (a different stride of recovery
// points after each first kill); QUINTARK_FULL_FAULT_SWEEP=1 (`make faults`)
// tries every pair. Each scenario's first points are split into shards, one
// test each, that ctest runs side by side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "tests/support/sweep_shard.h"
#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/run_program.h"
#include "tests/updater/support/signed_release.h"
#include "tests/updater/support/traced_run.h"
#include "tests/updater/support/tree.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::AppBehaviour;
using testing::FakeApp;
using testing::ProgramRun;
using testing::exists;
using testing::readFile;

const std::vector<std::string> kCallKinds{"rename", "renameat", "renameat2", "unlink", "unlinkat",
                                          "write",  "fsync",    "fdatasync"};

bool fullSweep() {
  const char* full = std::getenv("QUINTARK_FULL_FAULT_SWEEP");
  return full != nullptr && std::string(full) == "1";
}

using testing::Tree;
using testing::treeAt;

struct Point {
  std::string call;
  int n;
  std::string name() const { return call + " #" + std::to_string(n); }
};

struct Scenario {
  const char* name;
  bool previous;           // an installed version to replace
  AppBehaviour behaviour;  // what the new version does
};
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

using quintark::testing::SweepShard;
constexpr int kShards = 8;

// "ConfirmedStart_shard3of8".
std::string scenarioShardName(const std::tuple<Scenario, int>& param) {
  return std::string(std::get<0>(param).name) + "_" + SweepShard{std::get<1>(param), kShards}.name();
}

class DoubleFaults : public ::testing::TestWithParam<std::tuple<Scenario, int>> {
 protected:
  static const Scenario& kind() { return std::get<0>(GetParam()); }
  static SweepShard shard() { return {std::get<1>(GetParam()), kShards}; }

  void SetUp() override {
    launchLog = scenario.root() + "/launches.log";
    openLog = scenario.root() + "/open.log";
    const pid_t gone = testing::startShortLivedProcess(0);
    while (testing::processExists(gone)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scenario.plan["pids"] = {gone};
    if (kind().previous) {
      FakeApp old;
      old.version = "1.3.4";
      old.behaviour = AppBehaviour::exits;
      testing::makeFakeApp(scenario.destination, old, launchLog);
      previous = treeAt(scenario.destination);
    }
    FakeApp release;
    release.behaviour = kind().behaviour;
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
    save("prepared");
  }
  void TearDown() override { testing::killLaunched(launchLog); }

  std::string applications() const { return fs::path(scenario.destination).parent_path().string(); }
  static void copy(const std::string& from, const std::string& to) {
    const ProgramRun copied = testing::runProgram({"/bin/cp", "-a", from, to});
    ASSERT_EQ(copied.exitStatus, 0) << copied.err;
  }
  // The folders and the job as they are now, under `name`; and back to them.
  void save(const std::string& name) {
    const std::string saved = scenario.root() + "/saved-" + name;
    fs::remove_all(saved);
    fs::create_directories(saved);
    copy(applications(), saved + "/Applications");
    copy(scenario.jobDirectory, saved + "/job");
  }
  void restore(const std::string& name) {
    testing::killLaunched(launchLog);
    fs::remove(launchLog);
    fs::remove(launchLog + ".starts");
    fs::remove(openLog);
    fs::remove_all(applications());
    fs::remove_all(scenario.jobDirectory);
    const std::string saved = scenario.root() + "/saved-" + name;
    copy(saved + "/Applications", applications());
    copy(saved + "/job", scenario.jobDirectory);
  }

  std::vector<std::string> environment() const { return {"QUINTARK_TEST_OPEN_LOG=" + openLog}; }
  ProgramRun apply(const std::vector<std::string>& straceOptions) {
    return testing::runTraced(straceOptions, {UPDATER_QUICK_READY, "--apply", scenario.planPath, "--quiet"},
                              environment());
  }
  // Every point an undisturbed "--apply" from the current state offers.
  std::vector<Point> pointsOfARun() {
    const std::string log = scenario.root() + "/calls.log";
    std::string names;
    for (const auto& name : kCallKinds) names += (names.empty() ? "" : ",") + name;
    const ProgramRun run = apply({"-o", log, "-e", "trace=" + names});
    EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1) << run.err;
    std::map<std::string, int> counts;
    std::vector<Point> points;
    for (const auto& call : testing::tracedCalls(log)) points.push_back({call.name, ++counts[call.name]});
    return points;
  }

  // Where each version is: the place names holding a tree equal to it.
  std::string describe() const {
    std::ostringstream out;
    for (const auto& [name, path] : places()) {
      const auto tree = treeAt(path);
      out << name << "="
          << (!tree ? "nothing" : *tree == *fresh ? "new" : previous && *tree == *previous ? "previous" : "other") << " ";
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

  bool leftAnUnfinishedAttempt() const {
    const std::string journal = scenario.root() + "/saved-killed/job/journal.json";
    return exists(journal) && Json::parse(readFile(journal))["step"] != "done";
  }

  // What must hold after any stop, however abrupt.
  void expectWhole(const std::string& context) {
    ++stops;
    const auto installed = treeAt(scenario.destination);
    const bool whole = installed == fresh || (previous ? installed == previous : !installed);
    if (!whole) ++emptyOrPartial;
    EXPECT_TRUE(whole) << context << ": " << describe();
    const bool lost = !versionSomewhere(*fresh) || (previous && !versionSomewhere(*previous));
    if (lost) ++lostVersions;
    EXPECT_FALSE(lost) << context << ": a version was lost: " << describe();
  }

  // The state a finished run documents, and its result file saying so.
  void expectTruthfulEnd(const std::string& context) {
    const std::string resultPath = scenario.jobDirectory + "/result.json";
    ASSERT_TRUE(exists(resultPath)) << context;
    const bool ok = Json::parse(readFile(resultPath))["ok"].get<bool>();
    const bool kept = treeAt(scenario.destination) == fresh && treeAt(scenario.backup) == previous &&
                      !exists(scenario.candidate);
    const bool rolledBack = treeAt(scenario.destination) == previous && treeAt(scenario.candidate) == fresh &&
                            !exists(scenario.backup);
    const bool truthful = ok ? kept : rolledBack;
    if (!truthful) ++falseResults;
    EXPECT_TRUE(truthful) << context << ": result says ok=" << ok << " but " << describe();
    if (kind().behaviour == AppBehaviour::confirmsWrong) {
      EXPECT_FALSE(ok) << context << ": a version that refused was kept";
    }
  }

  // The third run: an undisturbed "--apply", unless the last one finished.
  void finishAndCheck(const std::string& context) {
    const ProgramRun next = testing::runQuickUpdater({"--apply", scenario.planPath, "--quiet"}, environment());
    ASSERT_TRUE(next.exitStatus == 0 || next.exitStatus == 1) << context << ": " << next.err;
    EXPECT_EQ(readFile(scenario.jobDirectory + "/result.json") + "\n", next.out) << context;
    expectTruthfulEnd(context + " then " + next.out);
  }

  testing::ReleaseScenario scenario;
  std::string launchLog, openLog;
  std::optional<Tree> previous;  // nothing for a first installation
  std::optional<Tree> fresh;
  int stops = 0, emptyOrPartial = 0, lostVersions = 0, falseResults = 0;
};

TEST_P(DoubleFaults, EveryStopLeavesAWholeApplicationAndTheEndTellsTheTruth) {
  restore("prepared");
  const std::vector<Point> firstPoints = pointsOfARun();
  ASSERT_GT(firstPoints.size(), 10u);
  int firstKills = 0, secondKills = 0, terms = 0;
  int shardPoints = 0;
  for (std::size_t i = 0; i < firstPoints.size(); ++i) {
    if (!shard().owns(i)) continue;
    ++shardPoints;
    const Point& first = firstPoints[i];

    // SIGTERM: the run ends itself, whole and truthful.
    restore("prepared");
    const ProgramRun termed = apply(testing::signalAt(first.call, first.n, "SIGTERM"));
    ++terms;
    EXPECT_TRUE(termed.exitStatus == 0 || termed.exitStatus == 1) << "SIGTERM at " << first.name() << ": " << termed.err;
    expectWhole("SIGTERM at " + first.name());
    expectTruthfulEnd("SIGTERM at " + first.name());

    // SIGKILL, then a recovery killed at each of its own points, then a third run.
    restore("prepared");
    const ProgramRun killed = apply(testing::signalAt(first.call, first.n, "SIGKILL"));
    if (killed.exitStatus != -1) continue;  // this run made fewer such calls
    ++firstKills;
    const std::string context = "killed at " + first.name();
    expectWhole(context);
    save("killed");
    finishAndCheck(context);
    if (HasFailure()) break;

    // A run killed before its first record, or after its last, left nothing
    // to recover: the next run is an attempt like the first, whose points the
    // first level already tries. The sample leaves those out.
    if (!fullSweep() && !leftAnUnfinishedAttempt()) continue;
    restore("killed");
    const std::vector<Point> secondPoints = pointsOfARun();
    for (std::size_t j = 0; j < secondPoints.size(); ++j) {
      if (!fullSweep() && (i + j) % 4 != 0) continue;
      const Point& second = secondPoints[j];
      restore("killed");
      const ProgramRun recovering = apply(testing::signalAt(second.call, second.n, "SIGKILL"));
      if (recovering.exitStatus != -1) continue;
      ++secondKills;
      const std::string both = context + ", its recovery at " + second.name();
      expectWhole(both);
      finishAndCheck(both);
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  std::cout << "[ double faults ] " << kind().name << " " << shard().name() << (fullSweep() ? " (full)" : " (sampled)") << ": "
            << firstPoints.size() << " points; " << terms << " SIGTERM runs, " << firstKills << " first kills, "
            << secondKills << " recoveries killed; " << stops << " stops checked: " << emptyOrPartial
            << " empty or partial destinations, " << lostVersions << " lost versions, " << falseResults
            << " false results\n";
  // The kills really happen: at least half of the shard's points end a run
  // (a run may make fewer calls than the undisturbed one did).
  EXPECT_GT(shardPoints, 0);
  EXPECT_GE(2 * firstKills, shardPoints);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DoubleFaults,
                         ::testing::Combine(::testing::Values(Scenario{"ConfirmedStart", true, AppBehaviour::confirms},
                                                              Scenario{"Refused", true, AppBehaviour::confirmsWrong},
                                                              Scenario{"FirstInstall", false, AppBehaviour::confirms}),
                                            ::testing::Range(0, kShards)),
                         [](const auto& info) { return scenarioShardName(info.param); });

}  // namespace
}  // namespace updater
