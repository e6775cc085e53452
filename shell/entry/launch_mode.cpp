/*
 * Maps the process arguments to a LaunchMode by exact matches, trying the diagnostic words, engine
 * forwarding and then the two window requests in that order. A post-update ready path that fails
 * its checks refuses the launch outright. A smoke request that fails its checks is left among the
 * arguments, so the launch becomes unsupported. Whatever remains once the window requests are
 * consumed also makes the mode unsupported.
 */
#include "shell/entry/launch_mode.h"

#include <optional>

#include "base/path.h"

namespace quintark {

namespace {

// The name checks use the cleaned path, but the absolute check uses the raw argument:
// "/tmp/update-7/ready.json" passes, while "tmp/update-7/ready.json" and
// "/tmp/update-7/other.json" give nothing.
std::optional<std::filesystem::path> acceptedReadyPath(const std::string& argument) {
  std::filesystem::path ready = base::cleanPath(argument);
  if (ready.filename() != "ready.json") return std::nullopt;
  if (!ready.parent_path().filename().string().starts_with("update-")) return std::nullopt;
  if (!argument.starts_with('/')) return std::nullopt;
  return ready;
}

// Both the data directory variable and the output path must be absolute; a null dataDir (variable
// unset) refuses the request.
bool smokeRequestAccepted(const char* dataDir, const std::string& output) {
  return dataDir && dataDir[0] == '/' && output.starts_with('/');
}

}  // namespace

LaunchMode chooseLaunchMode(const std::vector<std::string>& arguments, const char* dataDir) {
  LaunchMode mode;
  // The process serial number the system's launcher may add is no argument of ours.
  std::vector<std::string> launchArguments;
  for (const std::string& argument : arguments) {
    if (!argument.starts_with("-psn_")) launchArguments.push_back(argument);
  }

  // True only when exactly one argument remains and it equals `word`: "--self-test --x" does not
  // match.
  const auto only = [&](const char* word) { return launchArguments.size() == 1 && launchArguments[0] == word; };
  if (only("--wrapper-self-test")) {
    mode.kind = LaunchMode::Kind::wrapperSelfTest;
    return mode;
  }
  if (only("--wrapper-backend-check")) {
    mode.kind = LaunchMode::Kind::backendCheck;
    return mode;
  }
  // Unlike "--self-test", which must stand alone, "--no-open" forwards together with whatever
  // follows it.
  if (only("--self-test") || (!launchArguments.empty() && launchArguments[0] == "--no-open")) {
    mode.kind = LaunchMode::Kind::forwardToEngine;
    mode.arguments = std::move(launchArguments);
    return mode;
  }

  if (launchArguments.size() == 2 && launchArguments[0] == "--post-update-ready") {
    std::optional<std::filesystem::path> ready = acceptedReadyPath(launchArguments[1]);
    if (!ready) {
      mode.kind = LaunchMode::Kind::refusedReadyPath;
      return mode;
    }
    mode.options.postUpdateReady = std::move(ready);
    // Emptied so the window check below finds nothing left; the smoke check then cannot match
    // either, since it needs two arguments.
    launchArguments.clear();
  }
  if (launchArguments.size() == 2 && launchArguments[0] == "--ui-smoke" &&
      smokeRequestAccepted(dataDir, launchArguments[1])) {
    mode.options.uiSmokeOutput = std::filesystem::path(launchArguments[1]);
    launchArguments.clear();
  }
  mode.kind = launchArguments.empty() ? LaunchMode::Kind::window : LaunchMode::Kind::unsupported;
  return mode;
}

}  // namespace quintark
