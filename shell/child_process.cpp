#include "shell/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <thread>

namespace quintark {

struct ChildProcess::State {
  mutable std::mutex mutex;
  pid_t pid = 0;
  bool launched = false;
  bool reaped = false;
  std::optional<int> waitStatus;
  TerminationHandler handler;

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

// Waits for the child's end, then reaps it under the mutex so that nobody
// signals the id once it may be reused, then reports.
void watch(const std::shared_ptr<ChildProcess::State>& state) {
  const pid_t pid = state->pid;  // written before this thread started
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ChildProcess::TerminationHandler handler;
  {
    std::lock_guard guard(state->mutex);
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == pid) state->waitStatus = status;
    state->reaped = true;
    handler = std::move(state->handler);
  }
  if (handler) handler();
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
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

  SpawnSetup setup;
  // The output first, in case it sits on 0 or 2; it is dup'ed so that its
  // close-on-exec flag is cleared in the child only. Then the null device on
  // 0 and 2, and nothing else survives the exec.
  int error = ::posix_spawn_file_actions_adddup2(&setup.actions, launch.standardOutput, STDOUT_FILENO);
  if (error == 0) error = ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // Our signal mask and ignored signals are not the child's business.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (error == 0) error = ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (error == 0) error = ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
  if (error == 0) error = ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));

  std::vector<std::string> argumentStrings{launch.executable.string()};
  argumentStrings.insert(argumentStrings.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environmentStrings = launch.environment;
  const std::vector<char*> argv = pointers(argumentStrings);
  const std::vector<char*> envp = pointers(environmentStrings);

  pid_t pid = 0;
  error = ::posix_spawn(&pid, launch.executable.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));

  state_->pid = pid;
  state_->launched = true;
  std::thread([state = state_] { watch(state); }).detach();
  return {};
}

bool ChildProcess::launched() const {
  std::lock_guard guard(state_->mutex);
  return state_->launched;
}

bool ChildProcess::isRunning() const {
  std::lock_guard guard(state_->mutex);
  return state_->launched && !state_->reaped && !state_->endedLocked();
}

void ChildProcess::terminate() {
  std::lock_guard guard(state_->mutex);
  // A zombie still holds its id, so signalling it before the reap is harmless.
  if (state_->launched && !state_->reaped) ::kill(state_->pid, SIGTERM);
}

std::optional<int> ChildProcess::waitStatus() const {
  std::lock_guard guard(state_->mutex);
  return state_->waitStatus;
}

}  // namespace quintark
