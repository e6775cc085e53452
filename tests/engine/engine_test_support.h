#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>


namespace quintark::testing {

// Only ends a hung test: every wait below stops at the event it waits for.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(60);

// The built bundle's MacOS folder, the engine and the shell in it.
std::string bundleMacOS();
std::string enginePath();
std::string shellPath();

// Children of this process named QuintarkEngine (from /proc).
std::vector<pid_t> childEngines();
// Live children of `parent` named QuintarkEngine (from /proc).
std::vector<pid_t> enginesOf(pid_t parent);
// Waits until `parent` has a live engine child, up to `limit`; its id, or none.
std::optional<pid_t> waitForEngineOf(pid_t parent, std::chrono::milliseconds limit = kHangLimit);
// What descriptor `fd` of `pid` refers to, as the kernel names it ("/dev/null",
// "pipe:[123]", a path); empty when it is closed.
std::string descriptorTarget(pid_t pid, int fd);
// Live children of `parent`, whatever their name (from /proc).
std::vector<pid_t> childrenOf(pid_t parent);
// SIGKILLs every child engine, for tests that leave one running on purpose.
void killChildEngines();
// True once `pid` no longer exists or is a zombie.
bool processEnded(pid_t pid);

// A process as /proc shows it.
struct ProcessInfo {
  std::string name;  // comm: at most 15 characters
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};
std::optional<ProcessInfo> processInfo(pid_t pid);

// The ids the engine's helper faults wrote to "helper-pids" in `dataDir`.
std::vector<pid_t> helperPids(const std::string& dataDir);
// True while `pid` is one of those helpers and has not ended (its name tells
// it from a process that got the id later).
bool helperAlive(pid_t pid);
// SIGKILLs whichever of `pids` are still helpers, for tests that failed.
void killHelpers(const std::vector<pid_t>& pids);
// Waits until `pid` has ended, up to `limit`; true if it did.
bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds limit);
// Waits until `path` exists, up to `limit`; true if it does.
bool waitForFile(const std::string& path, std::chrono::milliseconds limit = kHangLimit);

// The stand-in engine started directly (not through the controller), with its
// standard output captured up to the origin line.
class DirectEngine {
 public:
  struct Setup {
    std::string dataDir;                 // QUINTARK_DATA_DIR; empty: unset
    std::string faults;                  // QUINTARK_ENGINE_FAULT; empty: unset
    std::vector<std::string> arguments;  // default: --no-open --port 0
  };

  explicit DirectEngine(const Setup& setup);
  ~DirectEngine();  // SIGKILL if still running

  // Reads output until a line feed (the first line, without it) or the limit.
  std::optional<std::string> firstLine(std::chrono::milliseconds limit = kHangLimit);
  // Output so far (read until end of file or the limit).
  std::string readAll(std::chrono::milliseconds limit);

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Waits for the exit and reaps; the status from waitpid, or none at the limit.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  std::string pending_;
};

}  // namespace quintark::testing
