// The built shell as a process of its own in window mode, under a display:
// what it does with the standard descriptors it was given, and what is left of
// the engine's helpers once it has quit. Each run is a UI smoke run, which
// loads the page, answers, and quits like the user would.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/engine_test_support.h"
#include "tests/support/subprocess.h"

namespace quintark::testing {
namespace {

using namespace std::chrono_literals;

const std::string kAllTrue =
    "{\"account_button\":true,\"dark_theme\":true,\"library_path\":true,\"platform_detected\":true,"
    "\"settings_button\":true,\"settings_dialog\":true,\"update_controls_hidden\":true}";

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the process's exit and reaps it: its wait status, or none when it
// was still running at the limit (it is then killed, and with it the engine's
// process group through the shell's watchdog).
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit = kHangLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

// A UI smoke run in its own folder: the shell, its data and its answers.
struct SmokeRun {
  TempDir temp;
  std::string answers() const { return fileText(temp / "smoke.json"); }

  // Starts the shell with `standard` as its descriptors 0 to 2 (-1: closed).
  pid_t start(const std::array<int, 3>& standard, const std::string& faults = "") const {
    return startProcess({shellPath(), "--ui-smoke", temp / "smoke"},
                        {{"QUINTARK_DATA_DIR", temp / "data"},
                         {"XDG_CONFIG_HOME", temp / "config"},
                         {"QUINTARK_ENGINE_FAULT", faults.empty() ? std::nullopt : std::optional(faults)},
                         // GLib's debug messages go to standard output and its
                         // warnings to standard error from the first moment on.
                         {"G_MESSAGES_DEBUG", "all"}},
                        standard);
  }
};

// Started with two of its standard descriptors closed, the shell still loads
// the page: the closed ones are the null device for the whole run, never one
// of its own pipes, whatever GLib and GTK write to them.
TEST(ShellProcess, TwoClosedStandardDescriptorsStillLoadThePage) {
  for (const std::set<int>& closed : {std::set<int>{0, 1}, {0, 2}, {1, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    SmokeRun run;
    std::array<int, 3> standard{-1, -1, -1};
    for (int fd = 0; fd < 3; ++fd) {
      if (closed.contains(fd)) continue;
      standard[fd] = fd == 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                             : ::open((run.temp / "output").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    const pid_t shell = run.start(standard);
    for (const int ours : standard) {
      if (ours >= 0) ::close(ours);
    }

    ASSERT_TRUE(waitForEngineOf(shell).has_value());
    for (const int fd : closed) EXPECT_EQ(descriptorTarget(shell, fd), "/dev/null") << fd;
    const auto status = waitForExit(shell);
    ASSERT_TRUE(status.has_value()) << "the shell never finished its smoke run";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(run.answers(), kAllTrue);
  }
}

// Helpers that left the engine's process group (a session of their own, a
// double fork) are ended with the engine when the window quits: none outlives
// the shell.
TEST(ShellProcess, HelpersThatLeftTheEnginesGroupDoNotOutliveTheWindow) {
  SmokeRun run;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t shell = run.start({null, null, null}, "setsid-helper,double-fork-helper");
  ::close(null);
  const auto status = waitForExit(shell);
  ASSERT_TRUE(status.has_value()) << "the shell never finished its smoke run";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(run.answers(), kAllTrue);
  const std::vector<pid_t> helpers = helperPids(run.temp / "data");
  ASSERT_EQ(helpers.size(), 2u);
  for (const pid_t helper : helpers) EXPECT_FALSE(helperAlive(helper)) << helper;
  killHelpers(helpers);  // when the check failed
}

// Engines that serve `dataDirectory`, whoever started them: live processes
// named QuintarkEngine whose environment names that folder.
std::vector<pid_t> enginesServing(const std::string& dataDirectory) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fileText(entry.path() / "comm") != "QuintarkEngine\n") continue;
    const std::string environment = fileText(entry.path() / "environ");  // empty for a zombie
    const std::string wanted = "QUINTARK_DATA_DIR=" + dataDirectory;
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      if (environment.compare(at, end - at, wanted) == 0) found.push_back(std::stoi(name));
      at = end + 1;
    }
  }
  return found;
}

// Two starts at the same instant (a double-click on the icon), twenty times:
// one window and one engine; the other start brings that window forward and
// ends with status 0. The window then ends in order on SIGTERM.
TEST(ShellProcess, TwoStartsAtOnceMakeOneWindowAndOneEngine) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir temp;
    const std::string data = temp / "data";
    const auto start = [&] {
      return startProcess({shellPath()}, {{"QUINTARK_DATA_DIR", data}, {"XDG_CONFIG_HOME", temp / "config"}},
                          {null, null, null});
    };
    std::array<pid_t, 2> shells{start(), start()};

    // The start that ends is the one that found the other's window.
    std::optional<std::size_t> ended;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      for (std::size_t i = 0; i < shells.size() && !ended; ++i) {
        if (::waitpid(shells[i], &status, WNOHANG) == shells[i]) ended = i;
      }
      if (!ended) std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
      for (const pid_t shell : shells) waitForExit(shell, 0ms);
      FAIL() << "both starts kept running";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const pid_t running = shells[1 - *ended];
    const auto engine = waitForEngineOf(running);
    EXPECT_TRUE(engine.has_value()) << "the window that stayed has no engine";
    EXPECT_EQ(enginesServing(data).size(), 1u) << "a second engine serves the data directory";

    ASSERT_EQ(::kill(running, SIGTERM), 0);
    const auto quit = waitForExit(running);
    ASSERT_TRUE(quit.has_value()) << "SIGTERM did not end the window";
    EXPECT_TRUE(WIFEXITED(*quit) && WEXITSTATUS(*quit) == 0) << "ended by the signal's default action: " << *quit;
    EXPECT_TRUE(enginesServing(data).empty()) << "the engine outlived the window";
  }
  ::close(null);
}

}  // namespace
}  // namespace quintark::testing
