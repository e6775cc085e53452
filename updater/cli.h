#pragma once

#include <optional>
#include <string>
#include <vector>

namespace updater {

inline constexpr const char* kUpdaterVersion = "0.7.0";

enum class Mode { prepare, apply };

struct Invocation {
  Mode mode;
  std::string planPath;
  bool quiet;
};

// The arguments of a run that installs: "--prepare" or "--apply", the plan
// path, and optionally "--quiet" as the third and last argument; nothing for
// wrong usage ("--quiet" anywhere else included).
std::optional<Invocation> parseInvocation(const std::vector<std::string>& arguments);

// The whole program: the arguments after the program name in, the exit
// status out (0 success, 1 failure, 2 wrong usage).
int runUpdater(const std::vector<std::string>& arguments);

}  // namespace updater
