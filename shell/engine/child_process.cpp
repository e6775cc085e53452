#include "shell/engine/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/os.h"
#include "shell/common/os.h"
#include "shell/common/standard_descriptors.h"
#include "shell/engine/strays.h"

namespace quintark {

struct ChildProcess::State {
  mutable std::mutex mutex;
  mutable std::condition_variable endReported;  // notified once `reported` is set
  pid_t pid = 0;           // the child, leader of its own process group
  pid_t watchdog = 0;      // a member of that group that ends it if we die first
  int watchdogLine = -1;   // the watchdog's lifeline: it acts when this closes
  bool launched = false;
  bool reaped = false;
  bool reported = false;  // reaped, and the termination handler has run
  TerminationHandler handler;

  ~State() {
    if (watchdogLine >= 0) ::close(watchdogLine);
  }

  // Under `mutex`: whether the (unreaped) child has ended, without reaping it.
  bool endedLocked() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return errno == ECHILD;  // reaped behind our back (SIGCHLD ignored): gone
    }
    return info.si_pid != 0;
  }
};

namespace {

// How often the strays that ended meanwhile are reaped while the child runs.
constexpr int kStrayReapIntervalMs = 1000;
// How long the strays left when the child ends may take to go.
constexpr auto kStrayEndLimit = std::chrono::seconds(10);

// Waits for the child's end; while it runs, reaps the strays (strays.h) that
// have ended. Never reaps the child itself.
void waitForEnd(pid_t pid) {
  const int exitHandle = strays::reaping() ? base::os::processExitHandle(pid) : -1;
  if (exitHandle >= 0) {
    pollfd ended{exitHandle, POLLIN, 0};
    while (true) {
      const int ready = ::poll(&ended, 1, kStrayReapIntervalMs);
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
      strays::reapEnded();
    }
    ::close(exitHandle);
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// Waits for the child's end, then, while its unreaped id still holds the
// process group's id, ends whatever else is left in the group (helpers it
// started, the watchdog) and the strays (helpers that left the group), reaps
// it under the mutex so that nobody signals the id once it may be reused, and
// reports. So the child counts as ended only once all of that is gone, and
// whoever waits for its end wakes only once the end has been reported.
void watch(const std::shared_ptr<ChildProcess::State>& state) {
  const pid_t pid = state->pid;  // written before this thread started
  waitForEnd(pid);
  {
    std::lock_guard guard(state->mutex);
    ::kill(-pid, SIGKILL);
  }
  strays::endAll(std::chrono::steady_clock::now() + kStrayEndLimit);
  ChildProcess::TerminationHandler handler;
  pid_t watchdog = 0;
  {
    std::lock_guard guard(state->mutex);
    strays::reapOwnChild(pid);
    state->reaped = true;
    // A watchdog that had not joined the group yet ends on its closed lifeline.
    if (state->watchdogLine >= 0) ::close(state->watchdogLine);
    state->watchdogLine = -1;
    watchdog = state->watchdog;
    handler = std::move(state->handler);
  }
  if (handler) handler();
  {
    std::lock_guard guard(state->mutex);
    state->reported = true;
  }
  state->endReported.notify_all();
  // The end is reported first; the watchdog is killed or on its way out.
  if (watchdog > 0) strays::reapOwnChild(watchdog);
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

std::error_code errorCode(int error) { return std::error_code(error, std::system_category()); }


// In a forked child: every signal back to its default action and none blocked.
void resetSignals() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a forked child: keeps only `keep` above the standard descriptors.
void closeAllAboveStandardBut(int keep) {
  if (keep > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
}

// In a forked child: reports errno on the error pipe and ends.
[[noreturn]] void failChild(int errorPipe) {
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(errorPipe, &error, sizeof error);
  ::_exit(127);
}

// The child's side of launch(), between fork and exec: only calls that are
// safe after fork in a threaded process.
[[noreturn]] void becomeChild(const ChildLaunch& launch, char* const argv[], char* const envp[], int errorPipe,
                              pid_t parent, bool parentDeathSignal) {
  // Its own process group, so that stopping it reaches what it starts.
  if (::setpgid(0, 0) != 0) failChild(errorPipe);
  // If the shell dies, however it dies, the kernel ends the child. The signal
  // follows the thread that forked, so it is asked for only when that thread
  // is the main thread, which lives as long as the process; the watchdog
  // covers every case. macOS has no such request: there the same seam needs a
  // kqueue EVFILT_PROC / NOTE_EXIT watch on the shell's pid (in the engine or
  // in the watchdog).
  if (parentDeathSignal) {
    if (!os::killWhenParentEnds()) failChild(errorPipe);
    if (::getppid() != parent) ::_exit(127);  // the shell died before the request took hold
  }
  // The output first, in case it sits on 0 or 2; dup2 leaves close-on-exec
  // behind, except onto itself.
  if (launch.standardOutput == STDOUT_FILENO) {
    if (::fcntl(STDOUT_FILENO, F_SETFD, 0) != 0) failChild(errorPipe);
  } else if (::dup2(launch.standardOutput, STDOUT_FILENO) < 0) {
    failChild(errorPipe);
  }
  for (const auto& [target, flags] : {std::pair{STDIN_FILENO, O_RDONLY}, std::pair{STDERR_FILENO, O_WRONLY}}) {
    const int null = ::open("/dev/null", flags);
    if (null < 0) failChild(errorPipe);
    if (null != target) {
      if (::dup2(null, target) < 0) failChild(errorPipe);
      ::close(null);
    }
  }
  closeAllAboveStandardBut(errorPipe);
  // Our signal mask and dispositions are not the child's business.
  resetSignals();
  ::execve(launch.executable.c_str(), argv, envp);
  failChild(errorPipe);
}

// The watchdog: a forked copy of the shell that joins the child's process
// group and waits on its lifeline. When the lifeline closes (the shell died or
// let go of it), it ends the whole group, itself included. Only calls that are
// safe after fork.
[[noreturn]] void becomeWatchdog(pid_t group, int lifeline) {
  if (::setpgid(0, group) != 0 && ::getpgrp() != group) ::_exit(0);
  // A stop request goes to the whole group; the watchdog stays until the
  // group is ended for good.
  resetSignals();
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
  ::dup2(lifeline, STDIN_FILENO);
  ::close_range(STDIN_FILENO + 1, ~0U, 0);
  char byte;
  while (true) {
    const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // nobody writes; end of file is the one event
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

// No handler of ours may run in a forked child before it resets its signals.
pid_t forkWithSignalsBlocked() {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) return 0;
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

// Starts the watchdog for `group`; returns its id and the lifeline's write end.
std::optional<std::pair<pid_t, int>> startWatchdog(pid_t group) {
  const auto lifeline = pipeAboveStandardDescriptors();
  if (!lifeline) return std::nullopt;
  const auto [readEnd, writeEnd] = *lifeline;
  pid_t watchdog;
  {
    const auto launching = strays::holdForLaunch();
    watchdog = forkWithSignalsBlocked();
    if (watchdog == 0) becomeWatchdog(group, readEnd);
    if (watchdog > 0) strays::registerOwnChild(watchdog);
  }
  ::close(readEnd);
  if (watchdog < 0) {
    ::close(writeEnd);
    return std::nullopt;
  }
  // Also from here, while the group's leader is certainly unreaped (its
  // watcher has not started), so the id cannot name another group.
  ::setpgid(watchdog, group);
  return std::pair{watchdog, writeEnd};
}

}  // namespace

ChildProcess::ChildProcess() : state_(std::make_shared<State>()) {}

ChildProcess::~ChildProcess() = default;

void ChildProcess::setTerminationHandler(TerminationHandler handler) {
  std::lock_guard guard(state_->mutex);
  state_->handler = std::move(handler);
}

std::expected<void, std::error_code> ChildProcess::launch(const ChildLaunch& launch) {
  std::lock_guard guard(state_->mutex);
  if (state_->launched) return std::unexpected(std::make_error_code(std::errc::operation_in_progress));

  // Everything the child needs is made before the fork.
  std::vector<std::string> argumentStrings{launch.executable.string()};
  argumentStrings.insert(argumentStrings.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environmentStrings = launch.environment;
  const std::vector<char*> argv = pointers(argumentStrings);
  const std::vector<char*> envp = pointers(environmentStrings);
  const pid_t parent = ::getpid();
  const bool onMainThread = ::gettid() == parent;

  // Reports exec's failure: end of file means the exec happened.
  const auto errorPipe = pipeAboveStandardDescriptors();
  if (!errorPipe) return std::unexpected(errorPipe.error());
  const auto [errorRead, errorWrite] = *errorPipe;

  pid_t pid;
  int forkError;
  {
    // The child leaves our process group at once: registered before any
    // sweep can see it, it is never taken for a stray.
    const auto launching = strays::holdForLaunch();
    pid = forkWithSignalsBlocked();
    if (pid == 0) becomeChild(launch, argv.data(), envp.data(), errorWrite, parent, onMainThread);
    forkError = errno;
    if (pid > 0) strays::registerOwnChild(pid);
  }
  ::close(errorWrite);
  if (pid < 0) {
    ::close(errorRead);
    return std::unexpected(errorCode(forkError));
  }

  int childError = 0;
  ssize_t count;
  do {
    count = ::read(errorRead, &childError, sizeof childError);
  } while (count < 0 && errno == EINTR);
  ::close(errorRead);
  if (count > 0) {
    strays::reapOwnChild(pid);
    return std::unexpected(errorCode(childError != 0 ? childError : ECHILD));
  }

  state_->pid = pid;
  state_->launched = true;
  // Without a watchdog the child still goes with the shell where the kernel
  // can arrange it; only what it starts itself would be left.
  if (const auto watchdog = startWatchdog(pid)) {
    state_->watchdog = watchdog->first;
    state_->watchdogLine = watchdog->second;
  }
  std::thread([state = state_] { watch(state); }).detach();
  return {};
}

bool ChildProcess::isRunning() const {
  std::lock_guard guard(state_->mutex);
  return state_->launched && !state_->reaped && !state_->endedLocked();
}

bool ChildProcess::waitUntilEnded(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->endReported.wait_until(lock, deadline, [&] { return !state_->launched || state_->reported; });
}

void ChildProcess::terminate() {
  std::lock_guard guard(state_->mutex);
  // The whole process group: the child and whatever it started. A zombie
  // leader still holds the group's id, so signalling before the reap is
  // harmless.
  if (state_->launched && !state_->reaped) ::kill(-state_->pid, SIGTERM);
}

}  // namespace quintark
