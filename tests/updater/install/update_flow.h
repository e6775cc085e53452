// The updater run as its caller runs it, against small fake application
// bundles and the stand-in macOS tools: a job set up for "--prepare" and
// "--apply", the runs, and what they left.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/updater/support/fake_bundle.h"
#include "tests/updater/support/run_program.h"
#include "tests/updater/support/signed_release.h"
#include "updater/release/products.h"

namespace updater::testing {

using namespace std::chrono_literals;

// A process identifier that no longer names a process.
inline std::int64_t exitedPid() {
  const pid_t pid = testing::startShortLivedProcess(0);
  while (testing::processExists(pid)) std::this_thread::sleep_for(10ms);
  return pid;
}

class UpdateFlowFixture : public ::testing::Test {
 protected:
  explicit UpdateFlowFixture(const std::string& product = "quintark") : scenario(product, "1.4.0") {
    launchLog = scenario.root() + "/launches.log";
    toolLog = scenario.root() + "/tools.log";
    openLog = scenario.root() + "/open.log";
    alertLog = scenario.root() + "/alerts.log";
    scenario.plan["pids"] = {exitedPid()};
  }
  ~UpdateFlowFixture() override { testing::killLaunched(launchLog); }

  // Puts the scenario's applications folder and job folder under `root`
  // (another file system, say); the artifact stays where it is.
  void placeUnder(const std::string& root) {
    const std::string applications = root + "/Applications";
    std::filesystem::create_directories(applications);
    scenario.jobDirectory = testing::makeJobDirectory(root);
    scenario.planPath = scenario.jobDirectory + "/plan.json";
    const std::string stem = std::filesystem::path(bundleName()).stem();
    scenario.destination = applications + "/" + bundleName();
    scenario.candidate = applications + "/." + stem + ".next-0123456789abcdef0123456789abcdef.app";
    scenario.backup = applications + "/." + stem + ".previous-0123456789abcdef0123456789abcdef.app";
    scenario.plan["destination"] = scenario.destination;
    scenario.plan["original"] = scenario.destination;
  }

  Product product() const { return productFor(scenario.plan["product"].get<std::string>()).value(); }
  std::string bundleName() const { return std::string(product().bundleFolder); }
  std::string prefix() const { return std::string(product().fileNamePrefix); }

  void installOld(AppBehaviour behaviour = AppBehaviour::exits) {
    FakeApp old;
    old.product = scenario.plan["product"];
    old.version = "1.3.4";
    old.behaviour = behaviour;
    testing::makeFakeApp(scenario.destination, old, launchLog);
  }

  // Builds the release's bundle, packs it as a disk image and signs its entry.
  void publishImage(FakeApp app = {}) {
    app.product = scenario.plan["product"];
    const std::string folder = scenario.root() + "/image-source";
    testing::makeFakeApp(folder + "/" + bundleName(), app, launchLog);
    const std::string image = scenario.root() + "/built.dmg";
    testing::makeTestImage(folder, image);
    scenario.setArtifact(readFile(image), testing::releaseUrl(prefix(), "1.4.0", "macOS-x86_64.dmg"));
    scenario.writePlan();
  }

  // The same bundle as an online zip archive of the bundle folder.
  void publishOnlineArchive(FakeApp app = {}) {
    const std::string folder = scenario.root() + "/archive-source";
    testing::makeFakeApp(folder + "/" + bundleName(), app, launchLog);
    const std::string archive = scenario.root() + "/built.zip";
    const auto zipped = testing::runProgram(
        {"/bin/sh", "-c", "cd \"$0\" && zip -qry \"$1\" \"$2\"", folder, archive, bundleName()});
    ASSERT_EQ(zipped.exitStatus, 0) << zipped.err;
    const std::string name = prefix() + "-1.4.0-macOS-x86_64-online.zip";
    scenario.setArtifact(readFile(archive), testing::releaseUrl(prefix(), "1.4.0", "macOS-x86_64-online.zip"),
                         scenario.root() + "/Downloads/" + name);
    scenario.writePlan();
  }

  ProgramRun updater(const std::string& mode, bool quiet = true) {
    std::vector<std::string> arguments{mode, scenario.planPath};
    if (quiet) arguments.emplace_back("--quiet");
    return testing::runUpdater(arguments, {"QUINTARK_TEST_TOOL_LOG=" + toolLog, "QUINTARK_TEST_OPEN_LOG=" + openLog,
                                           "QUINTARK_TEST_OSASCRIPT_LOG=" + alertLog});
  }

  // Runs the updater and sends it `signal` once `due()` holds.
  ProgramRun updaterSignalled(const std::string& mode, int signal, const std::function<bool()>& due, bool quiet = true,
                              const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{UPDATER_UNDER_TEST, mode, scenario.planPath};
    if (quiet) argv.emplace_back("--quiet");
    std::vector<std::string> environment{"QUINTARK_TEST_TOOL_LOG=" + toolLog, "QUINTARK_TEST_OPEN_LOG=" + openLog,
                                         "QUINTARK_TEST_OSASCRIPT_LOG=" + alertLog};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return testing::runProgram(argv, environment, [&](pid_t pid) {
      const auto hung = std::chrono::steady_clock::now() + 2min;
      while (!due() && std::chrono::steady_clock::now() < hung) std::this_thread::sleep_for(5ms);
      ::kill(pid, signal);
    });
  }
  bool toolCalled(const std::string& prefix) const {
    for (const auto& line : toolCalls()) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
  // The process identifier in the launch log line that starts with `prefix`; 0 when none.
  pid_t launchedPid(const std::string& prefix) const {
    for (const auto& line : testing::launchLines(launchLog)) {
      if (!line.starts_with(prefix)) continue;
      std::istringstream fields(line);
      std::string first;
      pid_t pid = 0;
      fields >> first >> pid;
      return pid;
    }
    return 0;
  }

  Json printed(const ProgramRun& run) const { return Json::parse(run.out); }
  std::string versionAt(const std::string& bundle) const {
    const std::string plist = readFile(bundle + "/Contents/Info.plist");
    const auto key = plist.find("<key>CFBundleShortVersionString</key>");
    const auto start = plist.find("<string>", key) + 8;
    return plist.substr(start, plist.find("</string>", start) - start);
  }
  std::vector<std::string> toolCalls() const { return exists(toolLog) ? testing::launchLines(toolLog) : std::vector<std::string>{}; }

  ReleaseScenario scenario;
  std::string launchLog, toolLog, openLog, alertLog;
};

// True once `updater` holds an exit handle for `pid`, that is, waits for it to end.
inline bool waitsForExitOf(pid_t updater, pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(updater) + "/fdinfo/";
  const std::string wanted = "\nPid:\t" + std::to_string(pid) + "\n";
  // Descriptors come and go while they are listed and read: plain calls, so
  // that one that went is simply skipped.
  for (int fd = 0; fd < 256; ++fd) {
    const int info = ::open((folder + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0) continue;
    char buffer[512];
    const ssize_t length = ::read(info, buffer, sizeof buffer);
    ::close(info);
    if (length > 0 && std::string_view(buffer, static_cast<std::size_t>(length)).find(wanted) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace updater::testing
