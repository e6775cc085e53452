#pragma once

#include <chrono>
#include <string>

#include "updater/error.h"
#include "updater/job.h"

namespace updater {

inline constexpr std::chrono::seconds kReadyTimeLimit{60};
inline constexpr std::chrono::milliseconds kPollInterval{250};
inline constexpr std::size_t kMaxReadyFileBytes = 2048;

// Waits for the new version's "ready.json" in the job directory. The first
// regular file seen there decides: it must hold {"version": release version}.
Result<> waitReady(const job& work);

// The same wait for any ready file, version and time limit.
Result<> waitForReadyFile(const std::string& path, const std::string& releaseVersion,
                          std::chrono::milliseconds limit);

}  // namespace updater
