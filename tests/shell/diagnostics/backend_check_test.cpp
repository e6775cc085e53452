// The built shell's "--wrapper-backend-check" against the stand-in engine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <set>
#include <gtest/gtest.h>
#include <thread>

#include "shell/common/app_instance.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/files.h"
#include "tests/support/subprocess.h"

extern char** environ;

namespace quintark::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassed = "{\"backend_check\":true,\"graceful_exit\":true}\n";
constexpr const char* kNotStarted = "{\"backend_check\":false}\n";
constexpr const char* kBackendFailed = "{\"backend_check\":false,\"graceful_exit\":true}\n";

ProcessResult runCheck(const std::string& shell, const std::map<std::string, std::optional<std::string>>& environment) {
  return runProcess({shell, "--wrapper-backend-check"}, environment);
}

TEST(BackendCheck, PassesWithAWellBehavedEngine) {
  TempDir temp;
  const auto result = runCheck(shellPath(), {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", std::nullopt}});
  EXPECT_EQ(result.out, kPassed);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  // The engine worked in the given directory, with private permissions.
  struct stat status{};
  ASSERT_EQ(::stat((temp / "data/session/.access.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A running shell holds the data directory (here this process, as its window
// would): neither the check nor a UI smoke run starts an engine there, and
// neither asks that shell to come forward.
TEST(BackendCheck, NeitherItNorTheUISmokeRunJoinsARunningShellsDataDirectory) {
  TempDir temp;
  ASSERT_EQ(app_instance::claim({temp / "data", false, false, 0ms}).claim, app_instance::Claim::first);
  const auto check = runCheck(shellPath(), {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", std::nullopt}});
  EXPECT_EQ(check.out, kNotStarted);
  EXPECT_EQ(check.exitStatus, 1);
  const auto smoke = runProcess({shellPath(), "--ui-smoke", temp / "smoke"}, {{"QUINTARK_DATA_DIR", temp / "data"}});
  EXPECT_EQ(smoke.out, "");
  EXPECT_EQ(smoke.exitStatus, 1);
  EXPECT_FALSE(std::filesystem::exists(temp / "smoke.json"));
  EXPECT_FALSE(std::filesystem::exists(temp / "data" / "session")) << "an engine started there";
}

// A page sent in chunks (without a length) is read to its end.
TEST(BackendCheck, PassesWithAPageSentInChunks) {
  TempDir temp;
  const auto result = runCheck(shellPath(), {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", "chunked-page"}});
  EXPECT_EQ(result.out, kPassed);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
}

// A passing check whose line cannot be written has not passed.
TEST(BackendCheck, FailsWhenItsLineCannotBeWritten) {
  TempDir temp;
  const auto result = runProcess({"/bin/sh", "-c", "exec \"$0\" --wrapper-backend-check >/dev/full", shellPath()},
                                 {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", std::nullopt}});
  EXPECT_EQ(result.exitStatus, 1);
  // It did run the engine and get that far.
  EXPECT_TRUE(std::filesystem::exists(temp / "data/session/.access.json"));
}

// A bundle without the HTTP client module still starts and stops the engine,
// fails the check and says what is missing.
TEST(BackendCheck, ABundleWithoutItsHttpClientModuleFailsAndSaysSo) {
  TempDir temp;
  const std::filesystem::path macos = std::filesystem::path(temp.path()) / "Quintark.app/Contents/MacOS";
  std::filesystem::create_directories(macos);
  for (const std::string& program : {shellPath(), enginePath()})
    std::filesystem::copy_file(program, macos / std::filesystem::path(program).filename());
  const auto result = runCheck(macos / "Quintark", {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", std::nullopt}});
  EXPECT_EQ(result.out, kBackendFailed);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(result.err.starts_with("Quintark: cannot load the page probe module: ")) << result.err;
  EXPECT_NE(result.err.find("Quintark.app/Contents/Frameworks/libquintark_probe.so"), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::exists(temp / "data/session/.access.json"));
}

// The shell started on its own, with the current environment plus `settings`
// and its output on the null device.
pid_t startShell(const std::vector<std::string>& arguments, const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("QUINTARK_")) environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<std::string> argv{shellPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                                  pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// However the shell ends, nothing it started stays: not the engine, which
// here ignores both --parent-pid and SIGTERM, nor a helper the engine forked.
TEST(BackendCheck, NothingOfTheRunOutlivesAKilledShell) {
  TempDir temp;
  const pid_t shell = startShell(
      {"--wrapper-backend-check"},
      {"QUINTARK_DATA_DIR=" + (temp / "data").string(),
       "QUINTARK_ENGINE_FAULT=no-origin,ignore-parent-pid,ignore-sigterm,stubborn-helper"});
  ASSERT_GT(shell, 0);

  // The run's processes: the shell's children and the engine's.
  std::vector<pid_t> run;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (run.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const pid_t child : childrenOf(shell)) {
      const auto helpers = childrenOf(child);
      if (helpers.empty()) continue;
      run = childrenOf(shell);
      run.insert(run.end(), helpers.begin(), helpers.end());
    }
    if (run.empty()) std::this_thread::sleep_for(10ms);
  }
  ::kill(shell, SIGKILL);
  ASSERT_EQ(::waitpid(shell, nullptr, 0), shell);
  ASSERT_FALSE(run.empty()) << "the engine and its helper never showed up";

  for (const pid_t pid : run) {
    EXPECT_TRUE(waitForProcessEnd(pid, 60s)) << pid;
    if (!processEnded(pid)) ::kill(pid, SIGKILL);  // when the check failed
  }
}

// Descriptors the caller left closed are the null device for the whole run,
// never one of the shell's own pipes (a line written to such a pipe reaches no
// one, or stops the engine's reader). The check runs as usual: its line goes
// to standard output where that is open, and to the null device where not.
TEST(BackendCheck, ClosedStandardDescriptorsAreTheNullDevice) {
  struct Run {
    std::set<int> closed;
    TempDir temp;
    pid_t shell = -1;
    int output = -1;  // our end of its standard output, when that is open
  };
  std::deque<Run> runs;  // in place: a temporary folder does not move
  for (const std::set<int>& closed : {std::set<int>{1}, {0, 1}, {0, 2}, {1, 2}}) runs.emplace_back().closed = closed;

  // All at once: the engine takes 3 s to end once asked, which leaves time to
  // look at each shell meanwhile.
  for (Run& run : runs) {
    std::array<int, 3> standard{-1, -1, -1};
    int outputPipe[2] = {-1, -1};
    if (!run.closed.contains(0)) standard[0] = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    if (!run.closed.contains(1)) {
      ASSERT_EQ(::pipe2(outputPipe, O_CLOEXEC), 0);
      run.output = outputPipe[0];
      standard[1] = outputPipe[1];
    }
    if (!run.closed.contains(2)) standard[2] = ::open("/dev/zero", O_WRONLY | O_CLOEXEC);
    run.shell = startProcess({shellPath(), "--wrapper-backend-check"},
                             {{"QUINTARK_DATA_DIR", run.temp / "data"}, {"QUINTARK_ENGINE_FAULT", "stop-slowly"}},
                             standard);
    for (const int ours : standard) {
      if (ours >= 0) ::close(ours);
    }
  }
  for (Run& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.closed));
    ASSERT_TRUE(waitForEngineOf(run.shell).has_value());
    for (const int fd : run.closed) EXPECT_EQ(descriptorTarget(run.shell, fd), "/dev/null") << fd;
  }
  for (Run& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.closed));
    int status = 0;
    ASSERT_EQ(::waitpid(run.shell, &status, 0), run.shell);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (run.output < 0) continue;
    std::string printed;
    char buffer[256];
    for (ssize_t count; (count = ::read(run.output, buffer, sizeof buffer)) > 0;) printed.append(buffer, count);
    ::close(run.output);
    EXPECT_EQ(printed, kPassed);
  }
}

// The engine it starts is the bundle's, beside the shell's executable file,
// even when argv[0] names a folder that holds another "QuintarkEngine".
TEST(BackendCheck, StartsTheEngineBesideItsExecutableWhateverArgvZeroSays) {
  TempDir temp;
  writeTextFile(temp / "QuintarkEngine", "#!/bin/sh\necho decoy > \"$(dirname \"$0\")/decoy-ran\"\n", 0755);
  const auto result =
      runProcess({"/bin/bash", "-c", "exec -a \"$1\" \"$0\" --wrapper-backend-check", shellPath(), temp / "Quintark"},
                 {{"QUINTARK_DATA_DIR", temp / "data"}, {"QUINTARK_ENGINE_FAULT", std::nullopt}});
  EXPECT_EQ(result.out, kPassed);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(temp / "decoy-ran"));
}

// Helpers that left the engine's process group (a session of their own, a
// double fork) are ended with the engine: none outlives the check.
TEST(BackendCheck, HelpersThatLeftTheEnginesGroupDoNotOutliveIt) {
  TempDir temp;
  const auto result = runCheck(shellPath(), {{"QUINTARK_DATA_DIR", temp / "data"},
                                             {"QUINTARK_ENGINE_FAULT", "setsid-helper,double-fork-helper"}});
  EXPECT_EQ(result.out, kPassed);
  EXPECT_EQ(result.exitStatus, 0);
  const std::vector<pid_t> helpers = helperPids(temp / "data");
  ASSERT_EQ(helpers.size(), 2u);
  for (const pid_t helper : helpers) EXPECT_FALSE(helperAlive(helper)) << helper;
  killHelpers(helpers);  // when the check failed
}

TEST(BackendCheck, NeedsAnAbsoluteDataDirectoryAndStartsNothingWithoutOne) {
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

struct FailureCase {
  const char* name;
  const char* faults;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.faults; }

class BackendCheckFailure : public ::testing::TestWithParam<FailureCase> {};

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
        // The final URL must be the session origin's root document.
        FailureCase{"BootstrapRedirectedToAnotherOrigin", "bootstrap-elsewhere"},
        FailureCase{"PageWithoutTheProductName", "blank-page"},
        FailureCase{"SessionFileRefused", "session-extra-key"},
        FailureCase{"TooMuchOutput", "long-line"},
        FailureCase{"EngineExitsAtOnce", "exit-early"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackendCheck, MissingEngineFailsAtOnceWithNothingToStop) {
  TempDir temp;
  const std::string shell = temp / "Quintark";
  std::filesystem::copy_file(shellPath(), shell);
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  const auto begin = std::chrono::steady_clock::now();
  const auto result = runCheck(shell, {{"QUINTARK_DATA_DIR", temp / "data"}});
  EXPECT_EQ(result.out, kBackendFailed);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

}  // namespace
}  // namespace quintark::testing
