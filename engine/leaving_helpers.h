#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quintark::engine {

// What the helpers that leave the engine's process group do.
struct LeavingHelpers {
  bool setsidHelper = false;      // a child that calls setsid and stays
  bool doubleForkHelper = false;  // fork, setsid, fork: orphaned at once, stays
  bool doubleForkThatEnds = false;  // the same, but it ends at once by itself
};

// The name every such helper runs under (its comm), so tests can tell it from
// another process that got its id later.
inline constexpr const char* kLeavingHelperName = "qk-left-group";

// Starts the helpers asked for. Each one leaves the engine's process group and
// session (setsid), puts the null device on its standard descriptors, closes
// everything else, ignores SIGTERM, SIGINT and SIGHUP, and waits until it is
// killed (or ends at once, as asked). Their ids are written, one a line, to
// the file "helper-pids" in `data` before this returns. Call before any other
// thread starts.
std::expected<void, std::string> startLeavingHelpers(const LeavingHelpers& helpers, const std::filesystem::path& data);

}  // namespace quintark::engine
