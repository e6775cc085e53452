#pragma once

#include <string>
#include <vector>

namespace updater {

inline constexpr const char* kUpdaterVersion = "0.7.0";

// The whole program: the arguments after the program name in, the exit
// status out (0 success, 1 failure, 2 wrong usage).
int runUpdater(const std::vector<std::string>& arguments);

}  // namespace updater
