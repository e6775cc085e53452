#pragma once

// Mounts the file system and serves it until it is unmounted or told to stop
// (SIGTERM, SIGINT, SIGHUP).

#include <string>

namespace crashfs {

struct MountOptions {
  std::string backing;
  std::string mountPoint;
  bool foreground = false;  // else the command returns once the mount is ready
  int notifyFd = -1;
};

// Returns the exit status; reports errors on standard error.
int runMount(const MountOptions& options);

}  // namespace crashfs
