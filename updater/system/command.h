#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "updater/system/error.h"

namespace updater {

inline constexpr std::chrono::seconds kToolTimeLimit{120};

// Runs a tool directly with the updater's environment and working folder,
// the null device as input and its output and error captured together.
// Returns that output trimmed of surrounding white space. A tool that cannot
// start, exits non-zero or outlives `limit` (it is then killed) fails with
// "<tool file name>: <trimmed output>".
Result<std::string> command(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds limit = kToolTimeLimit);

// `text` without leading and trailing white space.
std::string trimmed(std::string_view text);

}  // namespace updater
