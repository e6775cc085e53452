/*
 * Locates the built engine, starts it as a child with its standard output captured, and inspects
 * processes through Linux /proc. One parser of /proc/<pid>/stat underlies the engine listings, the
 * check that a process has ended and the helper checks. Every wait polls its condition every few
 * milliseconds until it holds or a limit passes. DirectEngine spawns the engine with a filtered
 * environment and keeps the read end of its output pipe. firstLine and readAll share one buffer of
 * what has been read, and waitForExit reaps; the destructor SIGKILLs and reaps an engine that has
 * not been reaped.
 */
#include "tests/engine/engine_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The inherited environment, copied and filtered by DirectEngine's constructor.
extern char** environ;

namespace quintark::testing {
namespace {

// The command name plus the first four fields after it in /proc/<pid>/stat: state, parent pid,
// process group and session.
struct ProcStat {
  std::string command;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// The command sits in parentheses and may itself hold spaces or ')', so its end is the last ')'.
// For example, "123 (a) b) S 1 123 123" gives command "a) b", state S and parent 1. A process that
// has gone leaves the file unreadable, and the result is then none.
std::optional<ProcStat> readStat(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat stat;
  stat.command = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  rest >> stat.state >> stat.parent >> stat.group >> stat.session;
  return stat;
}

}  // namespace

// QUINTARK_BUNDLE_MACOS must be defined when this file is compiled.
std::string bundleMacOS() { return QUINTARK_BUNDLE_MACOS; }
std::string enginePath() { return bundleMacOS() + "/QuintarkEngine"; }
std::string shellPath() { return bundleMacOS() + "/Quintark"; }

std::vector<pid_t> childEngines() { return enginesOf(::getpid()); }

// Only all-digit entries of /proc are processes. One that vanishes between listing and reading
// gives no stat and is skipped. If /proc cannot be opened, the error_code form ends the loop at
// once and the list is empty.
std::vector<pid_t> enginesOf(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const auto stat = readStat(pid);
    // The kernel keeps the first 15 characters of the name.
    if (stat && stat->parent == parent && stat->command == std::string("QuintarkEngine").substr(0, 15) &&
        stat->state != 'Z') {
      found.push_back(pid);
    }
  }
  return found;
}

// Reads the /proc/<pid>/fd/<fd> symlink. A closed descriptor or a vanished process makes the read
// fail and gives an empty string.
std::string descriptorTarget(pid_t pid, int fd) {
  std::error_code error;
  const auto target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? std::string() : target.string();
}

// The same scan as enginesOf, with no name filter, and with both zombie 'Z' and dead 'X' states
// excluded.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const auto stat = readStat(pid);
    if (stat && stat->parent == parent && stat->state != 'Z' && stat->state != 'X') found.push_back(pid);
  }
  return found;
}

// The second listing already omits engines that have become zombies. waitForProcessEnd also counts
// a zombie as ended. Neither pass reaps anything.
void killChildEngines() {
  for (const pid_t pid : childEngines()) ::kill(pid, SIGKILL);
  for (const pid_t pid : childEngines()) waitForProcessEnd(pid, kHangLimit);
}

// No readable stat, a zombie and a dead state all count as ended.
bool processEnded(pid_t pid) {
  const auto stat = readStat(pid);
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

std::optional<ProcessInfo> processInfo(pid_t pid) {
  const auto stat = readStat(pid);
  if (!stat) return std::nullopt;
  return ProcessInfo{stat->command, stat->state, stat->parent, stat->group, stat->session};
}

// Reads whitespace-separated integers in file order and stops at the first non-number. A missing
// file gives an empty list.
std::vector<pid_t> helperPids(const std::string& dataDir) {
  std::ifstream file(dataDir + "/helper-pids");
  std::vector<pid_t> pids;
  for (long pid; file >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// "qk-left-group" has 13 characters, within the kernel's 15, so the name compares whole.
bool helperAlive(pid_t pid) {
  const auto stat = readStat(pid);
  return stat && stat->command == "qk-left-group" && stat->state != 'Z' && stat->state != 'X';
}

// Only processes that still pass helperAlive are killed, and none is reaped here.
void killHelpers(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) {
    if (helperAlive(pid)) ::kill(pid, SIGKILL);
  }
}

namespace {

// Polls `done` until it holds (true) or the limit passes (false).
template <typename Condition>
bool pollUntil(Condition done, std::chrono::milliseconds limit) {
  // The condition is checked before the deadline, so one that already holds returns true even with
  // a zero limit. The 10 ms sleep can carry a wait up to about 10 ms past its limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds limit) {
  return pollUntil([pid] { return processEnded(pid); }, limit);
}

// Stops as soon as an engine appears or the parent itself has ended, and keeps the first engine
// found. pollUntil's result is not needed, because the optional already tells whether one was
// found.
std::optional<pid_t> waitForEngineOf(pid_t parent, std::chrono::milliseconds limit) {
  std::optional<pid_t> engine;
  pollUntil(
      [&] {
        const auto engines = enginesOf(parent);
        if (!engines.empty()) engine = engines.front();
        return engine.has_value() || processEnded(parent);
      },
      limit);
  return engine;
}

bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
  return pollUntil([&path] { return std::filesystem::exists(path); }, limit);
}

// Inherited QUINTARK_DATA_DIR and QUINTARK_ENGINE_FAULT are dropped, so only the Setup values
// reach the engine. An empty field leaves that variable unset.
DirectEngine::DirectEngine(const Setup& setup) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("QUINTARK_DATA_DIR=") || text.starts_with("QUINTARK_ENGINE_FAULT=")) continue;
    environment.emplace_back(text);
  }
  if (!setup.dataDir.empty()) environment.push_back("QUINTARK_DATA_DIR=" + setup.dataDir);
  if (!setup.faults.empty()) environment.push_back("QUINTARK_ENGINE_FAULT=" + setup.faults);

  std::vector<std::string> arguments{enginePath()};
  if (setup.arguments.empty()) {
    arguments.insert(arguments.end(), {"--no-open", "--port", "0"});
  } else {
    arguments.insert(arguments.end(), setup.arguments.begin(), setup.arguments.end());
  }

  int ends[2];
  // O_CLOEXEC closes both pipe ends at exec. dup2 gives the engine a copy on standard output
  // without that flag, so its standard output is the only end it keeps.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers point into the local strings, which outlive the posix_spawn call. posix_spawn
  // uses the path as given, with no PATH search, and reports failure through its return value.
  for (auto& text : arguments) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    throw std::runtime_error("cannot start the engine");
  }
  output_ = ends[0];
}

// The engine is not reaped when it never exited, or when an earlier waitForExit ran out of time.
DirectEngine::~DirectEngine() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    waitForExit(std::chrono::seconds(5));
  }
  ::close(output_);
}

// poll returning 0 or less means a timeout or an interruption, and the loop then re-checks the
// deadline. End of file or a read error returns none, even with part of a line buffered. The line
// is copied out and pending_ keeps it, so a later call returns the same line and readAll includes
// it.
std::optional<std::string> DirectEngine::firstLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pending_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watched{output_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t count = ::read(output_, chunk, sizeof chunk);
    if (count <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(count));
  }
  return pending_.substr(0, pending_.find('\n'));
}

// Returns all buffered output, including anything firstLine already read. Reading stops at end of
// file or the deadline, whichever comes first.
std::string DirectEngine::readAll(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{output_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t count = ::read(output_, chunk, sizeof chunk);
    if (count <= 0) break;
    pending_.append(chunk, static_cast<std::size_t>(count));
  }
  return pending_;
}

// After reaping, the pid may belong to another process, so no signal is sent.
void DirectEngine::signal(int number) const {
  if (!reaped_) ::kill(pid_, number);
}

// Checks with WNOHANG every 5 ms and returns the raw waitpid status. Once reaped, a later call
// gets an error from waitpid and returns none.
std::optional<int> DirectEngine::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return status;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quintark::testing
