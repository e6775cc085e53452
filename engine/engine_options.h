#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <span>
#include <string>

namespace quintark::engine {

// What the command line asks for.
struct EngineOptions {
  bool help = false;                // "--help" alone: the usage, on standard output
  bool selfTest = false;            // "--self-test" alone
  bool noOpen = false;              // "--no-open": the stand-in never opens a browser anyway
  unsigned port = 0;                // "--port N"; 0 lets the system choose
  std::optional<pid_t> parentPid;   // "--parent-pid PID": end when that process is gone
};

// Parses the arguments after the program path. The error is the reason, for
// the usage message.
std::expected<EngineOptions, std::string> parseEngineOptions(std::span<const char* const> arguments);

extern const char* const kEngineUsage;

}  // namespace quintark::engine
