#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "updater/system/error.h"
#include "updater/install/job.h"

namespace updater {

inline constexpr std::chrono::milliseconds kPollInterval{250};
inline constexpr std::size_t kMaxReadyFileBytes = 2048;

// "ready.json" in the job directory.
std::string readyFilePath(const job& work);

// Waits for the new version's "ready.json" in the job directory, up to the
// build's limit (60 s in the product). The first regular file seen there
// decides: it must hold {"version": release version}. An interruption ends
// the wait as a failed start.
Result<> waitReady(const job& work);

// The same wait for any ready file, version and time limit. It wakes when an
// entry of the file's folder changes (where the system can tell) and polls
// every 250 ms besides.
Result<> waitForReadyFile(const std::string& path, const std::string& releaseVersion,
                          std::chrono::milliseconds limit);
// The same for the entry `name` of a folder held open, woken through
// `changes` (os::folderChangeHandle of that folder, kept open by the caller)
// or, when it is -1, a handle of its own.
Result<> waitForReadyFile(int folder, const std::string& name, const std::string& releaseVersion,
                          std::chrono::milliseconds limit, int changes = -1);

// A watch on the job folder for waitReady, made ahead of the wait (see
// job::ReadyWatch).
std::shared_ptr<const base::UniqueFd> watchForReadyFile(const job& work);

// Whether the job's ready file now confirms `releaseVersion`, judged as the
// wait judges it.
bool readyFileConfirms(const job& work);

// Removes a ready file left from before (without following a link) so that
// only the new version's own confirmation counts. Nothing there is success.
Result<> removeStaleReadyFile(const job& work);

}  // namespace updater
