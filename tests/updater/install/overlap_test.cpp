// Two runs for one destination at once: the same job's "--apply" started
// twice, and the "--apply" of two jobs for one destination. The first run
// holds the destination's lock and is stopped at its candidate's signature
// check, at a FIFO the test holds (QUINTARK_TEST_TOOL_GATE), so the runs
// really overlap; the second must refuse at once, move nothing and write no
// result of its own. Twenty rounds in which the first run is then
// interrupted (moving nothing either), and a last one in which it installs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/updater/install/tool_gate.h"
#include "tests/updater/install/update_flow.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProgramRun;
using testing::exists;
using testing::readFile;

constexpr int kRounds = 20;
const std::string kAnotherRunning = "Уже идёт другая установка этого приложения; дождитесь её окончания";

class Overlap : public testing::UpdateFlowFixture {
 protected:
  void SetUp() override {
    installOld();
    publishImage();
    gate = scenario.root() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    ASSERT_EQ(updater("--prepare").exitStatus, 0);
  }

  std::vector<std::string> environment() const {
    return {"QUINTARK_TEST_OPEN_LOG=" + openLog, "QUINTARK_TEST_TOOL_LOG=" + toolLog};
  }

  // Runs "--apply" of `planPath` until it stands at the gate (its lock held),
  // calls `meanwhile`, then lets it go on (`finish`) or interrupts it.
  ProgramRun heldApply(const std::string& planPath, const std::function<void()>& meanwhile, bool finish) {
    std::vector<std::string> env = environment();
    env.push_back("QUINTARK_TEST_TOOL_GATE=codesign");
    env.push_back("QUINTARK_TEST_TOOL_GATE_FIFO=" + gate);
    return testing::runProgram({UPDATER_UNDER_TEST, "--apply", planPath, "--quiet"}, env, [&](pid_t pid) {
      const int held = testing::openGateWhenReached(gate, pid);
      if (held < 0) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << "the first run never reached its signature check";
        return;
      }
      meanwhile();
      if (!finish) ::kill(pid, SIGTERM);
      ::close(held);
    });
  }

  ProgramRun secondApply(const std::string& planPath) {
    return testing::runUpdater({"--apply", planPath, "--quiet"}, environment());
  }

  // The second run refused at once and left everything as it was.
  void expectRefused(const ProgramRun& second, const std::string& otherCandidate, const std::string& resultPath) {
    EXPECT_EQ(second.exitStatus, 1) << second.out;
    EXPECT_EQ(printed(second)["message"], kAnotherRunning);
    EXPECT_FALSE(exists(resultPath)) << "no result over the running attempt's";
    EXPECT_EQ(versionAt(scenario.destination), "1.3.4");
    EXPECT_EQ(versionAt(otherCandidate), "1.4.0");
    EXPECT_FALSE(exists(scenario.backup));
  }

  std::string gate;
};

TEST_F(Overlap, TheSameJobAppliedTwiceAtOnceRunsOnce) {
  const std::string result = scenario.jobDirectory + "/result.json";
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool last = round == kRounds;
    const ProgramRun first = heldApply(
        scenario.planPath, [&] { expectRefused(secondApply(scenario.planPath), scenario.candidate, result); }, last);
    if (!last) {
      EXPECT_EQ(first.exitStatus, 1) << first.out;
      EXPECT_EQ(printed(first)["message"], "Установка прервана");
      EXPECT_EQ(readFile(result) + "\n", first.out);
      continue;
    }
    ASSERT_EQ(first.exitStatus, 0) << first.out;
    EXPECT_EQ(readFile(result) + "\n", first.out);
    EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
    EXPECT_EQ(versionAt(scenario.backup), "1.3.4");
  }
  EXPECT_FALSE(exists(openLog)) << "nothing was rolled back";
}

TEST_F(Overlap, TwoJobsForOneDestinationAtOnceRunOneAtATime) {
  const std::string otherId = "fedcba9876543210fedcba9876543210";
  const std::string otherJob = testing::makeJobDirectory(scenario.root(), otherId);
  const std::string otherPlan = otherJob + "/plan.json";
  testing::writeFile(otherPlan, readFile(scenario.planPath), 0600);
  const std::string stem = fs::path(scenario.destination).stem();
  const std::string applications = fs::path(scenario.destination).parent_path();
  const std::string otherCandidate = applications + "/." + stem + ".next-" + otherId + ".app";
  const std::string otherBackup = applications + "/." + stem + ".previous-" + otherId + ".app";
  ASSERT_EQ(testing::runUpdater({"--prepare", otherPlan, "--quiet"}).exitStatus, 0);

  const std::string otherResult = otherJob + "/result.json";
  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool last = round == kRounds;
    const ProgramRun first = heldApply(
        scenario.planPath, [&] { expectRefused(secondApply(otherPlan), otherCandidate, otherResult); }, last);
    EXPECT_FALSE(exists(otherBackup)) << "the other job parked nothing";
    if (!last) {
      EXPECT_EQ(first.exitStatus, 1) << first.out;
      continue;
    }
    ASSERT_EQ(first.exitStatus, 0) << first.out;
    EXPECT_EQ(versionAt(scenario.destination), "1.4.0");
    EXPECT_EQ(versionAt(scenario.backup), "1.3.4") << "the backup the result names holds the previous version";
    EXPECT_EQ(versionAt(otherCandidate), "1.4.0");
  }
}

}  // namespace
}  // namespace updater
