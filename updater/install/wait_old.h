#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "updater/system/error.h"

namespace updater {

inline constexpr std::chrono::seconds kOldProcessTimeLimit{120};

// Waits until every listed process has exited, all within one limit. A
// process of another user (the probe is not permitted) is waited for too.
Result<> waitOld(const std::vector<std::int64_t>& pids, std::chrono::milliseconds limit = kOldProcessTimeLimit);

}  // namespace updater
