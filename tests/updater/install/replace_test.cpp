/*
 * Tests `replace`, which installs a candidate bundle over the destination on real folders in a
 * temporary directory. Each bundle holds a marker file, so `places()` shows where "old" and "new"
 * ended up. `launches`, `healthyIs` and `restarts` build the callbacks that `replace` receives;
 * they count their calls and log what the child was asked to do. Some tests also pass a rename
 * that refuses one move, which drives each failure branch. The tests then check where the versions
 * ended, which error comes back, and whether the previous version was restarted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/updater/support/errors.h"
#include "tests/updater/support/files.h"
#include "updater/install/replace.h"

namespace updater {
namespace {

using testing::TempDir;
using testing::exists;
using testing::readFile;
using testing::writeFile;

// Filled in by FakeChild, so a test can tell whether the new version was let run, handed over with
// release, or stopped during rollback.
struct ChildLog {
  bool ran = false;
  bool released = false;
  bool stopped = false;
};

// Starts no process: run always succeeds, while release and stop return the outcomes given at
// construction, so a test picks which of them fails.
class FakeChild : public child {
 public:
  FakeChild(ChildLog& log, Result<> releaseOutcome, Result<> stopOutcome)
      : log_(log), release_(std::move(releaseOutcome)), stop_(std::move(stopOutcome)) {}
  Result<> run() override {
    log_.ran = true;
    return {};
  }
  Result<> release() override {
    log_.released = true;
    return release_;
  }
  Result<> stop() override {
    log_.stopped = true;
    return stop_;
  }

 private:
  // A reference, so the fixture's `childLog` must outlive every FakeChild made by `launches`.
  ChildLog& log_;
  Result<> release_;
  Result<> stop_;
};

// Where each bundle is: "old", "new" or "" for nothing, read from a marker file.
struct Places {
  std::string destination, candidate, backup;
  bool operator==(const Places&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Places& p) {
  return out << "{destination=" << p.destination << " candidate=" << p.candidate << " backup=" << p.backup << "}";
}

class ReplaceTest : public ::testing::Test {
 protected:
  // The backup is left absent, because `replace` refuses to start when the backup path is
  // occupied.
  void SetUp() override {
    work.Plan.Destination = dir / "Apps/Quintark.app";
    work.Candidate = dir / "Apps/.Quintark.next-id.app";
    work.Backup = dir / "Apps/.Quintark.previous-id.app";
    writeFile(work.Plan.Destination + "/marker", "old");
    writeFile(work.Candidate + "/marker", "new");
  }

  std::string at(const std::string& bundle) const {
    return exists(bundle) ? readFile(bundle + "/marker") : std::string();
  }
  Places places() const { return {at(work.Plan.Destination), at(work.Candidate), at(work.Backup)}; }

  // Each call counts one launch and makes a fresh FakeChild that writes to the shared `childLog`;
  // both outcomes are captured by value.
  LaunchFn launches(Result<> releaseOutcome = {}, Result<> stopOutcome = {}) {
    return [this, releaseOutcome, stopOutcome]() -> Result<std::unique_ptr<child>> {
      ++launched;
      return std::make_unique<FakeChild>(childLog, releaseOutcome, stopOutcome);
    };
  }
  // `meanwhile` runs inside the health check, which comes after the swap, so a test can inspect or
  // disturb the folders while the new version starts.
  HealthyFn healthyIs(Result<> outcome, std::function<void()> meanwhile = {}) {
    return [this, outcome, meanwhile] {
      ++checked;
      if (meanwhile) meanwhile();
      return outcome;
    };
  }
  RestartFn restarts() {
    return [this] { ++restarted; };
  }

  // Real renames, except the one from `failFrom` to `failTo`.
  RenameFn renamesFailing(const std::string& failFrom, const std::string& failTo) {
    // Only the exact from/to pair is refused; every other move goes through `renameSystem`.
    return [failFrom, failTo](const std::string& from, const std::string& to) -> Result<> {
      if (from == failFrom && to == failTo) return fail(verbatimError("rename refused"));
      return renameSystem(from, to);
    };
  }

  // Without a rename argument, `replace` uses its own renames, so these tests move real folders.
  std::optional<Error> run(const LaunchFn& launch, const HealthyFn& healthy) {
    return testing::errorOf(replace(work, launch, healthy, restarts()));
  }
  std::optional<Error> run(const LaunchFn& launch, const HealthyFn& healthy, const RenameFn& rename) {
    return testing::errorOf(replace(work, launch, healthy, restarts(), rename));
  }

  TempDir dir;
  job work;
  ChildLog childLog;
  int launched = 0;
  int checked = 0;
  int restarted = 0;
};

// The rollback's error around `cause`, a stand-in's text.
Error notStarted(const std::string& cause) { return Error{ErrorCode::newVersionNotStarted, {}, cause}; }

TEST_F(ReplaceTest, SuccessLeavesNewRunningAndOldAtBackup) {
  EXPECT_EQ(run(launches(), healthyIs({})), std::nullopt);
  EXPECT_EQ(places(), (Places{"new", "", "old"}));
  EXPECT_TRUE(childLog.released);
  EXPECT_FALSE(childLog.stopped);
  EXPECT_EQ(restarted, 0);
}

TEST_F(ReplaceTest, HealthyRunsAfterTheSwap) {
  Places seen;
  EXPECT_EQ(run(launches(), healthyIs({}, [&] { seen = places(); })), std::nullopt);
  EXPECT_EQ(seen, (Places{"new", "", "old"}));
}

// The second pass replaces the stranger's folder with a symlink that points nowhere; even a
// dangling link counts as occupying the backup.
TEST_F(ReplaceTest, OccupiedBackupStopsBeforeAnything) {
  for (const bool dangling : {false, true}) {
    if (dangling) {
      std::filesystem::remove_all(work.Backup);
      std::filesystem::create_symlink(dir / "nowhere", work.Backup);
    } else {
      writeFile(work.Backup + "/marker", "stranger");
    }
    EXPECT_EQ(run(launches(), healthyIs({})), testing::coded(ErrorCode::backupExists));
    EXPECT_EQ(at(work.Plan.Destination), "old");
    EXPECT_EQ(at(work.Candidate), "new");
    EXPECT_EQ(launched, 0);
  }
}

TEST_F(ReplaceTest, FirstInstallationMakesNoBackup) {
  std::filesystem::remove_all(work.Plan.Destination);
  EXPECT_EQ(run(launches(), healthyIs({})), std::nullopt);
  EXPECT_EQ(places(), (Places{"new", "", ""}));
}

// With no previous version, rollback leaves the destination empty and the new version back at the
// candidate, yet the restart callback still runs once.
TEST_F(ReplaceTest, FirstInstallationFailureMovesTheNewVersionAsideAndStillRestarts) {
  std::filesystem::remove_all(work.Plan.Destination);
  EXPECT_EQ(run(launches(), healthyIs(fail(verbatimError("no ready file")))), notStarted("no ready file"));
  EXPECT_EQ(places(), (Places{"", "new", ""}));
  EXPECT_TRUE(childLog.stopped);
  EXPECT_EQ(restarted, 1);
}

struct RollbackCase {
  const char* name;
  // Failing launches return an error and no child, so there is nothing to stop, and the health
  // check is skipped (checked stays 0).
  Result<std::unique_ptr<child>> (*launchFailure)();  // nullptr: the launch succeeds
  Result<> healthy;
  Result<> release;
  const char* cause;
  bool stopped;
};

// A failed release rolls back even though the health check passed; in that case and the
// health-check case the child must be stopped.
TEST_F(ReplaceTest, EachStartFailureRollsBackFullyAndRestarts) {
  const RollbackCase cases[] = {
      {"launch", []() -> Result<std::unique_ptr<child>> { return fail(verbatimError("start /x: No such file")); },
       {}, {},
       "start /x: No such file", false},
      {"healthy", nullptr, fail(verbatimError("late")), {}, "late", true},
      {"release", nullptr, {}, fail(verbatimError("hand-over")), "hand-over", true},
  };
  for (const RollbackCase& c : cases) {
    // Rerunning SetUp only rewrites markers: each earlier case left "old" at the destination and
    // "new" at the candidate, with no backup.
    SetUp();
    childLog = {};
    restarted = 0;
    checked = 0;
    const LaunchFn launch = c.launchFailure ? LaunchFn(c.launchFailure) : launches(c.release);
    EXPECT_EQ(run(launch, healthyIs(c.healthy)), notStarted(c.cause)) << c.name;
    EXPECT_EQ(places(), (Places{"old", "new", ""})) << c.name;
    EXPECT_EQ(childLog.stopped, c.stopped) << c.name;
    EXPECT_EQ(checked, c.launchFailure ? 0 : 1) << c.name;
    EXPECT_EQ(restarted, 1) << c.name;
  }
}

// Since stopping fails, the new version is left installed and running, the old one stays at the
// backup path named in the error, and nothing is restarted.
TEST_F(ReplaceTest, FailedStopLeavesNewInstalledAndDoesNotRestart) {
  const auto error =
      run(launches({}, fail(verbatimError("kill: Operation not permitted"))), healthyIs(fail(verbatimError("late"))));
  EXPECT_EQ(error, (Error{ErrorCode::closeNewVersion, work.Backup, "kill: Operation not permitted"}));
  EXPECT_EQ(places(), (Places{"new", "", "old"}));
  EXPECT_EQ(restarted, 0);
}

// The refused park happens after launch but before the swap, so nothing has moved yet and the
// child is never run.
TEST_F(ReplaceTest, ParkingThePreviousVersionFails) {
  const auto error = run(launches(), healthyIs({}), renamesFailing(work.Plan.Destination, work.Backup));
  EXPECT_EQ(error, (Error{ErrorCode::previousNotSaved, {}, "rename refused"}));
  EXPECT_EQ(places(), (Places{"old", "new", ""}));
  EXPECT_FALSE(childLog.ran) << "made before the swap, but never let run";
}

// The backup's parent folder does not exist, so the real rename fails, and its text becomes the
// error's detail.
TEST_F(ReplaceTest, ParkingFailsForRealWhenTheBackupFolderIsGone) {
  work.Backup = dir / "gone/.Quintark.previous-id.app";
  const auto error = run(launches(), healthyIs({}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ErrorCode::previousNotSaved);
  EXPECT_TRUE(error->detail.starts_with("rename ")) << error->detail;
  EXPECT_EQ(at(work.Plan.Destination), "old");
}

// The park succeeds and the install rename fails; the previous version is moved back, and the
// rename's own error is returned unwrapped.
TEST_F(ReplaceTest, MissingCandidateRestoresThePreviousVersion) {
  std::filesystem::remove_all(work.Candidate);
  const auto error = run(launches(), healthyIs({}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ErrorCode::verbatim);
  EXPECT_TRUE(error->text().starts_with("rename " + work.Candidate)) << error->text();
  EXPECT_EQ(places(), (Places{"old", "", ""}));
  EXPECT_FALSE(childLog.ran) << "made before the swap, but never let run";
  EXPECT_EQ(restarted, 0);
}

TEST_F(ReplaceTest, MissingCandidateWithoutPreviousVersionReturnsTheRenameError) {
  std::filesystem::remove_all(work.Candidate);
  std::filesystem::remove_all(work.Plan.Destination);
  const auto error = run(launches(), healthyIs({}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ErrorCode::verbatim);
  EXPECT_TRUE(error->text().starts_with("rename " + work.Candidate)) << error->text();
  EXPECT_EQ(places(), (Places{"", "", ""}));
}

// Three renames are made: the park (destination to backup) succeeds, the install is refused, and
// the restore is refused. That leaves the destination empty and the error pointing to the backup.
TEST_F(ReplaceTest, InstallAndRestoreBothFail) {
  int calls = 0;
  const RenameFn rename = [&](const std::string& from, const std::string& to) -> Result<> {
    ++calls;
    if (from == work.Candidate) return fail(verbatimError("install refused"));
    if (from == work.Backup) return fail(verbatimError("restore refused"));
    return renameSystem(from, to);
  };
  EXPECT_EQ(run(launches(), healthyIs({}), rename),
            (Error{ErrorCode::applicationKeptAt, work.Backup, "restore refused"}));
  EXPECT_EQ(places(), (Places{"", "new", "old"}));
  EXPECT_EQ(calls, 3);
}

// Writing into the candidate path during the health check blocks the move of the new version aside
// (destination to candidate). Rollback stops there, with the previous version left at the backup.
TEST_F(ReplaceTest, MovingTheNewVersionAsideFails) {
  // Something took the candidate's place while the new version was starting.
  const auto occupy = [this] { writeFile(work.Candidate + "/marker", "stranger"); };
  const auto error = run(launches(), healthyIs(fail(verbatimError("late")), occupy));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ErrorCode::previousKeptAt);
  EXPECT_EQ(error->path, work.Backup);
  EXPECT_TRUE(error->detail.starts_with("rename " + work.Plan.Destination)) << error->detail;
  EXPECT_EQ(places(), (Places{"new", "stranger", "old"}));
  EXPECT_TRUE(childLog.stopped);
  EXPECT_EQ(restarted, 0);
}

// The new version was already moved aside before the restore was refused, so the destination ends
// empty.
TEST_F(ReplaceTest, RestoringThePreviousVersionFails) {
  const auto error =
      run(launches(), healthyIs(fail(verbatimError("late"))), renamesFailing(work.Backup, work.Plan.Destination));
  EXPECT_EQ(error, (Error{ErrorCode::previousKeptAt, work.Backup, "rename refused"}));
  EXPECT_EQ(places(), (Places{"", "new", "old"}));
  EXPECT_EQ(restarted, 0);
}

}  // namespace
}  // namespace updater
