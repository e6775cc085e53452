#pragma once

#include <string>

#include "base/unique_fd.h"
#include "updater/system/error.h"

namespace updater {

// The name of the lock file of `destination`: ".<name>.lock" beside it
// (".Quintark.app.lock" for ".../Quintark.app").
std::string installLockPath(const std::string& destination);

// One "--prepare" or "--apply" per destination at a time, whatever its job:
// an exclusive lock (flock, the same call on macOS) on the destination's lock
// file, held for as long as the returned descriptor is open. The file is made
// if missing (0600, never through a link) and must be a regular file of this
// user with one link; it stays, since removing it would let two runs lock two
// files of one name. A run that holds the lock fails at once with
// "installRunning"; a killed holder's lock ends with it. The descriptor
// closes on exec, so neither a tool nor the new version keeps it.
Result<base::UniqueFd> lockInstallation(const std::string& destination);

}  // namespace updater
