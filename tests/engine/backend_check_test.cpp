// The built shell's "--wrapper-backend-check" against the stand-in engine.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#include "tests/engine/engine_test_support.h"
#include "tests/support/subprocess.h"

namespace quintark::testing {
namespace {

using namespace std::chrono_literals;

// Expected stdout lines for three outcomes: both checks pass; nothing started, so there is no
// graceful_exit key; or the backend failed but the engine was still stopped gracefully.
constexpr const char* kPassed = "{\"backend_check\":true,\"graceful_exit\":true}\n";
constexpr const char* kNotStarted = "{\"backend_check\":false}\n";
constexpr const char* kBackendFailed = "{\"backend_check\":false,\"graceful_exit\":true}\n";

// Runs the built shell with only the check flag and the given environment entries; the result
// carries stdout, stderr and the exit status.
ProcessResult runCheck(const std::string& shell, const std::map<std::string, std::optional<std::string>>& environment) {
  return runProcess({shell, "--wrapper-backend-check"}, environment);
}

TEST(BackendCheck, PassesWithAWellBehavedEngine) {
  TempDir temp;
  // QUINTARK_ENGINE_FAULT is given no value for this run, so the engine runs without a fault.
  const auto result = runCheck(shellPath(), {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", std::nullopt}});
  EXPECT_EQ(result.out, kPassed);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  // The engine worked in the given directory, with private permissions.
  struct stat status{};
  ASSERT_EQ(::stat((temp / "data/session/.access.json").c_str(), &status), 0);
  // Only the owner may read or write the session file.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(BackendCheck, NeedsAnAbsoluteDataDirectoryAndStartsNothingWithoutOne) {
  // Unset, relative and empty values are all refused before anything starts, giving the
  // not-started line and exit status 1.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("relative"),
                                                 std::optional<std::string>("")}) {
    TempDir home;
    const auto result = runCheck(shellPath(), {{"QUINTARK_DATA_DIR", value}, {"HOME", home.path()}});
    EXPECT_EQ(result.out, kNotStarted);
    EXPECT_EQ(result.exitStatus, 1);
    // The engine would have made its default data directory under HOME.
    EXPECT_FALSE(std::filesystem::exists(home / "Library"));
  }
}

// name becomes the test name; faults is the value passed through QUINTARK_ENGINE_FAULT.
struct FailureCase {
  const char* name;
  const char* faults;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.faults; }

class BackendCheckFailure : public ::testing::TestWithParam<FailureCase> {};

// Every fault makes the check fail, but the line still carries graceful_exit true because the
// engine was stopped.
TEST_P(BackendCheckFailure, ReportsTheBackendFalseButStopsGracefully) {
  TempDir temp;
  const auto result = runCheck(shellPath(), {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", GetParam().faults}});
  EXPECT_EQ(result.out, kBackendFailed);
  EXPECT_EQ(result.exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BackendCheckFailure,
    ::testing::Values(
        // The final URL must carry no query.
        FailureCase{"PageServedAtTheBootstrapUrl", "bootstrap-page"},
        FailureCase{"PageWithoutTheProductName", "blank-page"},
        FailureCase{"SessionFileRefused", "session-extra-key"},
        FailureCase{"TooMuchOutput", "long-line"},
        FailureCase{"EngineExitsAtOnce", "exit-early"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackendCheck, MissingEngineFailsAtOnceWithNothingToStop) {
  TempDir temp;
  const std::string shell = temp / "Quintark";
  // A copy of the shell alone in a fresh temporary folder; the check must fail and do so within 5
  // seconds.
  std::filesystem::copy_file(shellPath(), shell);
  // owner_all gives the copy the execute bit it needs to run.
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  const auto begin = std::chrono::steady_clock::now();
  const auto result = runCheck(shell, {{"QUINTARK_DATA_DIR", temp / "data"}});
  EXPECT_EQ(result.out, kBackendFailed);
  EXPECT_EQ(result.exitStatus, 1);
  // Bounds the time taken to report a missing engine.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

}  // namespace
}  // namespace quintark::testing
