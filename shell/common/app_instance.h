#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

// One shell per user and data directory. Two shells on one data directory
// would run two engines that write the same session file (each shell may then
// read the other engine's key and refuse its session) and serve one phone
// twice. So the first start claims the data directory for its whole life, an
// advisory lock on the folder itself, and listens for later starts: those ask
// it to bring its window forward and end. A start that finds the folder held
// by a shell that is quitting (it no longer listens) waits for it to let go.
namespace quintark::app_instance {

enum class Claim {
  // This process holds the data directory now, until it ends.
  first,
  // Another shell holds it, was asked to come forward and answered.
  activated,
  // Another process holds it and, within the patience given, neither let go
  // nor answered (or was not asked).
  held,
  // Nothing to claim: the folder cannot be made or opened, or its file system
  // has no locks. The usual checks of the data directory decide what follows.
  unclaimed,
};

struct ClaimRequest {
  // The data directory; made (0700, with the folders above it) when missing,
  // as the engine makes it.
  std::filesystem::path dataDirectory;
  // Once first: listen for later starts (window mode).
  bool listen = false;
  // While another holds it: ask it to come forward (window mode).
  bool askToComeForward = false;
  // How long to keep trying while another holds it.
  std::chrono::milliseconds patience{0};
};

// The claim, and with `listen` the listening end for later starts (-1 when
// it could not be made), which then belongs to the caller.
struct ClaimResult {
  Claim claim = Claim::unclaimed;
  int listener = -1;
};

ClaimResult claim(const ClaimRequest& request);

// Takes one request from the listener: when it comes from a process of this
// user, runs `comeForward` and then answers it. False when there was none or
// it was refused. Never blocks.
bool acceptActivation(int listener, const std::function<void()>& comeForward);


}  // namespace quintark::app_instance
