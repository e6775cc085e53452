// A power cut at every durability point of "--prepare" and "--apply": the
// applications folder and the job live on the crash file system, which is
// cut after its n-th operation (every write, name change and flush counts),
// then "rebooted" (unmounted and mounted again: another device number); the
// programs the run started end with the reboot. Then "--apply" runs again.
// After every cut the destination holds a whole application (the previous
// or the new one), the previous version is never lost, and the result tells
// the truth. Both kinds of cut: nothing that was not flushed survives, and
// everything up to the cut survives in order.
//
// The suite tries a sample of the points; QUINTARK_FULL_FAULT_SWEEP=1
// (`make faults`) tries every one. The cuts are split into shards, one test
// each, that ctest runs side by side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include "tests/support/crash_fs.h"
#include "tests/support/sweep_shard.h"
#include "tests/updater/support/tree.h"
#include "tests/updater/install/update_flow.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppBehaviour;
using testing::FakeApp;
using testing::ProgramRun;
using testing::exists;
using testing::readFile;

using testing::Tree;
using testing::treeAt;

bool fullSweep() {
  const char* full = std::getenv("QUINTARK_FULL_FAULT_SWEEP");
  return full != nullptr && std::string(full) == "1";
}

using quintark::testing::SweepShard;
constexpr int kShards = 8;
std::string shardName(int index) { return SweepShard{index, kShards}.name(); }

class PowerCuts : public testing::UpdateFlowFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    placeUnder(volume.path());
    installOld();
    publishImage();
    previous = treeAt(scenario.destination);
    fresh = treeAt(scenario.root() + "/image-source/Quintark.app");
    volume.sync();
    pristine = scenario.root() + "/pristine";
    copy(volume.path(), pristine);
  }

  static void copy(const std::string& from, const std::string& to) {
    const ProgramRun copied = testing::runProgram({"/bin/cp", "-a", from + "/.", to});
    ASSERT_EQ(copied.exitStatus, 0) << copied.err;
  }
  // Back to the moment before "--prepare", all of it durable.
  void restore() {
    testing::killLaunched(launchLog);
    fs::remove(launchLog);
    fs::remove(launchLog + ".starts");
    for (const auto& entry : fs::directory_iterator(volume.path())) fs::remove_all(entry.path());
    fs::create_directories(pristine);
    copy(pristine, volume.path());
    volume.sync();
  }
  ProgramRun quick(const std::string& mode) {
    return testing::runQuickUpdater({mode, scenario.planPath, "--quiet"},
                                    {"QUINTARK_TEST_OPEN_LOG=" + openLog, "QUINTARK_TEST_TOOL_LOG=" + toolLog});
  }
  // "--prepare" then "--apply", as the caller runs them.
  void update() {
    if (quick("--prepare").exitStatus == 0 && volume.status().powered) quick("--apply");
  }

  std::string describe() const {
    std::string out;
    for (const auto& [name, path] : {std::pair{"D", scenario.destination}, {"C", scenario.candidate}, {"B", scenario.backup}}) {
      const auto tree = treeAt(path);
      out += std::string(name) + "=" +
             (!tree ? "nothing" : *tree == *fresh ? "new" : *tree == *previous ? "previous" : "other") + " ";
    }
    return out;
  }

  std::string difference(const std::optional<Tree>& tree) const {
    if (!tree) return "";
    std::string out;
    for (const auto& [path, entry] : *tree) {
      const auto expected = fresh->find(path);
      if (expected == fresh->end()) {
        out += "\n  extra " + path;
      } else if (expected->second != entry) {
        out += "\n  differs " + path + ": " + entry.substr(0, 40) + " / " + expected->second.substr(0, 40);
      }
    }
    for (const auto& [path, entry] : *fresh) {
      if (!tree->contains(path)) out += "\n  missing " + path;
    }
    return out;
  }

  // After the reboot and one more "--apply".
  void expectWholeAndTruthful(const std::string& context) {
    ++checked;
    const auto installed = treeAt(scenario.destination);
    EXPECT_TRUE(installed == previous || installed == fresh) << context << ": " << describe() << difference(installed);
    const bool previousKept = treeAt(scenario.destination) == previous || treeAt(scenario.backup) == previous ||
                              treeAt(scenario.candidate) == previous;
    EXPECT_TRUE(previousKept) << context << ": the previous version was lost: " << describe();
    const std::string resultPath = scenario.jobDirectory + "/result.json";
    ASSERT_TRUE(exists(resultPath)) << context;
    const bool ok = Json::parse(readFile(resultPath))["ok"].get<bool>();
    if (ok) {
      EXPECT_TRUE(installed == fresh && treeAt(scenario.backup) == previous) << context << ": ok but " << describe();
    } else {
      EXPECT_TRUE(installed == previous && !exists(scenario.backup)) << context << ": failed but " << describe();
    }
  }

  quintark::testing::CrashFs volume;
  std::string pristine;
  std::optional<Tree> previous, fresh;
  int checked = 0;
};

TEST_P(PowerCuts, EveryCutOfPrepareAndApplyEndsWithAWholeApplicationAndATruthfulResult) {
  const SweepShard shard{GetParam(), kShards};
  restore();
  const std::uint64_t before = volume.status().operations;
  update();
  const std::uint64_t points = volume.status().operations - before;
  ASSERT_TRUE(exists(scenario.jobDirectory + "/result.json"));
  ASSERT_GT(points, 20u);
  // The sample: about twenty points spread over the run, the last ones always.
  const std::uint64_t stride = fullSweep() ? 1 : std::max<std::uint64_t>(1, points / 40);

  int cuts = 0;
  std::size_t position = 0;  // of this cut among all the sweep tries
  for (const bool keepInOrder : {false, true}) {
    for (std::uint64_t n = 1; n <= points; ++n) {
      if (n % stride != 0 && n + 5 < points) continue;
      if (!shard.owns(position++)) continue;
      const std::string context = std::string(keepInOrder ? "everything up to" : "nothing unflushed past") +
                                  " operation " + std::to_string(n) + " of " + std::to_string(points);
      restore();
      const std::uint64_t start = volume.status().operations;
      if (keepInOrder) {
        volume.cutAfter(n, start + n);
      } else {
        volume.cutAfter(n);
      }
      update();
      if (volume.status().powered) {
        volume.powerOff();  // this run made fewer operations: cut at its end
      }
      ++cuts;
      testing::killLaunched(launchLog);  // a reboot ends every process
      volume.remount();
      const ProgramRun after = quick("--apply");
      EXPECT_TRUE(after.exitStatus == 0 || after.exitStatus == 1) << context << ": " << after.err;
      expectWholeAndTruthful(context + ", then " + after.out);
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  std::cout << "[ power cuts ] prepare + apply " << shard.name() << (fullSweep() ? " (full)" : " (sampled)") << ": "
            << points << " operations, " << cuts << " cuts, " << checked << " checked\n";
  EXPECT_GT(cuts, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCuts, ::testing::Range(0, kShards),
                         [](const auto& info) { return shardName(info.param); });

}  // namespace
}  // namespace updater
