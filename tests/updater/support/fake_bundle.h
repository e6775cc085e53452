#pragma once

#include <string>
#include <vector>

namespace updater::testing {

// What the fake application does when started. Every start first appends a
// line "<version> <pid> <arguments...>" to `launchLog`.
enum class AppBehaviour {
  confirms,        // writes the ready file named by "--post-update-ready" with its own version, then stays up
  confirmsWrong,   // writes the ready file with version "9.9.9", then stays up
  staysSilent,     // never writes a ready file, stays up
  exits,           // exits at once
  // starts a daemon in a session of its own (its parent exits at once, so it
  // is orphaned), logs "daemon <pid>" to `launchLog`, then confirms with
  // version "9.9.9" and stays up
  daemonisesThenConfirmsWrong,
};

// A small application bundle whose main executable is a shell script, as the
// stand-in tools understand it, sealed with the stand-in signature.
struct FakeApp {
  std::string product = "quintark";  // its entry in the product table decides identifier, executable and components
  std::string version = "1.4.0";
  std::string identifier;            // empty: the product's own
  AppBehaviour behaviour = AppBehaviour::confirms;
  std::string architectures = "x86_64";
  bool components = true;            // the product's required resources and helper
  bool sign = true;
};

void makeFakeApp(const std::string& bundle, const FakeApp& app, const std::string& launchLog);

// Packs the folder that holds a bundle into a test disk image at `image`.
void makeTestImage(const std::string& folder, const std::string& image);

// A test signature over the bundle as it is now.
void signBundle(const std::string& bundle);

// The launch log's lines.
std::vector<std::string> launchLines(const std::string& launchLog);

// Waits up to a few seconds for the log to have at least `count` lines.
std::vector<std::string> waitForLaunchLines(const std::string& launchLog, std::size_t count);

// Kills every process recorded in the launch log, with its process group.
void killLaunched(const std::string& launchLog);

}  // namespace updater::testing
