#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quintark {

// How to start a child: the executable, its arguments after argv[0] (which is
// the executable's path), its complete environment ("NAME=value") and the
// descriptor that becomes its standard output. Standard input and error are
// the null device; every other descriptor is closed in the child.
struct ChildLaunch {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  int standardOutput = -1;
};

// One child process, started with fork and exec and reaped by a watcher thread.
//
// The child leads a process group of its own, and that group is what it
// stands for: terminate() asks the whole group, and once the child has ended,
// whatever is left of its group (helpers it started) is killed, and so are
// the helpers that left the group, where the shell is their reaper
// (strays.h); until then the watcher reaps those that end. Only after that
// does the child count as ended. Nothing of it outlives the shell either: the
// kernel ends the child when the shell dies (where it can), and a watchdog in
// the group, a forked copy of the shell waiting on a pipe, kills the whole
// group once the shell is gone.
//
// The process id is only used under the state's mutex, and the watcher reaps
// under that same mutex after it has seen the exit (without reaping), so
// terminate() can never signal an id that was already reaped and possibly
// reused. The watcher is detached: it may outlive this object (a child can run
// forever), so it keeps the shared state alive on its own.
class ChildProcess {
 public:
  // Runs on the watcher thread once the child has ended and been reaped,
  // before waitUntilEnded wakes; it must not wait for this child's end itself.
  using TerminationHandler = std::function<void()>;

  ChildProcess();
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Set before launch.
  void setTerminationHandler(TerminationHandler handler);

  // Starts the child; at most once. The error is fork's, or exec's as the
  // child reports it (the child is then reaped at once).
  std::expected<void, std::error_code> launch(const ChildLaunch& launch);

  // Launched and not ended. An ended child that the watcher has not reaped yet
  // already counts as not running.
  bool isRunning() const;
  // Waits until the child has ended, been reaped and its termination handler
  // has run (true), or the deadline. It wakes at that moment, not on a poll.
  bool waitUntilEnded(std::chrono::steady_clock::time_point deadline) const;
  // Sends SIGTERM to the child's process group while the child has not been
  // reaped. Never a forced kill.
  void terminate();

  struct State;  // shared with the watcher thread

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quintark
