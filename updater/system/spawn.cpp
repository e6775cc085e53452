#include "updater/system/spawn.h"

#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/os.h"
#include "updater/system/held_start.h"
#include "updater/system/os.h"
#include "updater/system/paths.h"

extern char** environ;

namespace updater {
namespace {

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributesReady_ = ::posix_spawnattr_init(&attributes_) == 0;
    actionsReady_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributesReady_) ::posix_spawnattr_destroy(&attributes_);
    if (actionsReady_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int configure(const SpawnRequest& request) {
    if (!attributesReady_ || !actionsReady_) return ENOMEM;
    if (request.newProcessGroup) {
      if (int e = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP)) return e;
      if (int e = ::posix_spawnattr_setpgroup(&attributes_, 0)) return e;  // 0: the child leads it
    }
    if (int e = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return e;
    if (request.outputFd < 0) {
      if (int e = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) return e;
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, 1, 2)) return e;
    } else {
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, request.outputFd, 1)) return e;
      if (int e = ::posix_spawn_file_actions_adddup2(&actions_, request.outputFd, 2)) return e;
    }
    return 0;
  }

  // Puts `fd` at `number` in the started process (without close-on-exec there).
  int handOver(int fd, int number) { return ::posix_spawn_file_actions_adddup2(&actions_, fd, number); }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributesReady_ = false;
  bool actionsReady_ = false;
};

}  // namespace

Result<pid_t> spawnProcess(const SpawnRequest& request) {
  std::vector<std::string> argumentStrings{request.program};
  argumentStrings.insert(argumentStrings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = pointersTo(argumentStrings);

  std::vector<std::string> environmentStrings;
  std::vector<char*> envp;
  if (request.environment) {
    environmentStrings = *request.environment;
    envp = pointersTo(environmentStrings);
  }

  SpawnSetup setup;
  if (int e = setup.configure(request)) return std::unexpected(systemError("start", request.program, e));
  pid_t pid = 0;
  const int e = ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                              request.environment ? envp.data() : environ);
  if (e != 0) return std::unexpected(systemError("start", request.program, e));
  return pid;
}

namespace {

// The two pipes of a held process: the gate the updater writes to, and the
// start status it reads. All four ends close on exec; the held process gets
// its two as kHeldGateFd and kHeldStatusFd.
struct HeldPipes {
  base::UniqueFd gateRead, gateWrite, statusRead, statusWrite;
};

// Moves `end` above the held process's fixed numbers, so that putting one of
// its ends in place there never overwrites the other.
bool liftAboveHeldNumbers(base::UniqueFd& end) {
  if (end.get() > kHeldStatusFd) return true;
  const int lifted = ::fcntl(end.get(), F_DUPFD_CLOEXEC, kHeldStatusFd + 1);
  if (lifted < 0) return false;
  end = base::UniqueFd(lifted);
  return true;
}

Result<HeldPipes> makeHeldPipes(const std::string& program) {
  HeldPipes pipes;
  auto gate = base::os::closeOnExecPipe(false);
  if (!gate) return std::unexpected(systemError("start", program, gate.error()));
  pipes.gateRead = base::UniqueFd((*gate)[0]);
  pipes.gateWrite = base::UniqueFd((*gate)[1]);
  auto status = base::os::closeOnExecPipe(false);
  if (!status) return std::unexpected(systemError("start", program, status.error()));
  pipes.statusRead = base::UniqueFd((*status)[0]);
  pipes.statusWrite = base::UniqueFd((*status)[1]);
  if (!liftAboveHeldNumbers(pipes.gateRead) || !liftAboveHeldNumbers(pipes.statusWrite)) {
    return std::unexpected(systemError("start", program, errno));
  }
  return pipes;
}

// Starts the held-start program, which waits at the gate and then becomes
// the requested program.
Result<pid_t> startHolder(const SpawnRequest& request, const std::string& holder, const HeldPipes& pipes) {
  std::vector<std::string> argumentStrings{holder, request.program};
  argumentStrings.insert(argumentStrings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = pointersTo(argumentStrings);
  std::vector<std::string> environmentStrings = request.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointersTo(environmentStrings);

  SpawnSetup setup;
  int e = setup.configure(request);
  if (e == 0) e = setup.handOver(pipes.gateRead.get(), kHeldGateFd);
  if (e == 0) e = setup.handOver(pipes.statusWrite.get(), kHeldStatusFd);
  if (e != 0) return std::unexpected(systemError("start", holder, e));
  pid_t pid = 0;
  e = ::posix_spawn(&pid, holder.c_str(), setup.actions(), setup.attributes(), argv.data(),
                    request.environment ? envp.data() : environ);
  if (e != 0) return std::unexpected(systemError("start", holder, e));
  return pid;
}

// Runs in the copy between fork and exec: only calls that are safe there.
[[noreturn]] void becomeHeldProgram(const SpawnRequest& request, const char* program, char* const* argv,
                                    char* const* envp, const HeldPipes& pipes, const sigset_t& mask) {
  // The updater's handlers would run in the copy (and wake the updater's own
  // waits through the pipe they share): a program gets the default actions.
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) ::signal(number, SIG_DFL);
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::close(pipes.gateWrite.get());  // so that the updater's end is the only writer: its death reads as the end
  ::close(pipes.statusRead.get());
  if (request.newProcessGroup) ::setpgid(0, 0);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) ::dup2(null, 0);
  const int output = request.outputFd >= 0 ? request.outputFd : null;
  if (output >= 0) {
    ::dup2(output, 1);
    ::dup2(output, 2);
  }
  char go = 0;
  ssize_t got = 0;
  do {
    got = ::read(pipes.gateRead.get(), &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(127);
  ::execve(program, argv, envp);
  const int error = errno;
  (void)::write(pipes.statusWrite.get(), &error, sizeof error);
  ::_exit(127);
}

// Forks a copy of the updater that waits at the gate and then runs the
// requested program.
Result<pid_t> startCopy(const SpawnRequest& request, const HeldPipes& pipes) {
  std::vector<std::string> argumentStrings{request.program};
  argumentStrings.insert(argumentStrings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = pointersTo(argumentStrings);
  std::vector<std::string> environmentStrings = request.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointersTo(environmentStrings);

  // No signal may reach the copy before it has dropped the updater's handlers.
  sigset_t all, previous;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &previous);
  // The updater is single-threaded, so the child may run on until exec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    becomeHeldProgram(request, request.program.c_str(), argv.data(), request.environment ? envp.data() : environ,
                      pipes, previous);
  }
  const int error = errno;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(systemError("start", request.program, error));
  // Also here, so the group exists before anyone signals it.
  if (request.newProcessGroup) ::setpgid(pid, pid);
  return pid;
}

}  // namespace

namespace {

bool ownedByUserOrRoot(const struct stat& status) { return status.st_uid == ::geteuid() || status.st_uid == 0; }

// Whether nobody but its owner can put another entry in place of one of this
// user's (or root's) in the folder: not writable by group or others, or
// sticky, which keeps them from renaming or removing what is not theirs.
bool keptByItsOwner(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && ownedByUserOrRoot(folder) &&
         ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

}  // namespace

std::optional<std::string> heldStartProgramIn(const std::string& folder) {
  if (!folder.starts_with('/')) return std::nullopt;
  const std::string holder = folder + "/" + kHeldStartName;
  struct stat file {};
  if (::lstat(holder.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || !ownedByUserOrRoot(file) ||
      (file.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (file.st_mode & S_IXUSR) == 0) {
    return std::nullopt;
  }
  // Every folder on the way, or someone could put another folder in its place.
  for (std::string at = folder; !at.empty(); at = at == "/" ? std::string() : dirName(at)) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0 || !keptByItsOwner(status)) return std::nullopt;
  }
  return holder;
}

std::optional<std::string> heldStartProgram() {
  const auto self = os::ownExecutable();
  if (!self) return std::nullopt;
  return heldStartProgramIn(dirName(*self));
}

Result<HeldProcess> spawnHeld(const SpawnRequest& request) { return spawnHeld(request, heldStartProgram()); }

Result<HeldProcess> spawnHeld(const SpawnRequest& request, const std::optional<std::string>& holder) {
  auto pipes = makeHeldPipes(request.program);
  if (!pipes) return std::unexpected(pipes.error());
  const auto pid = holder ? startHolder(request, *holder, *pipes) : startCopy(request, *pipes);
  if (!pid) return std::unexpected(pid.error());
  return HeldProcess(*pid, std::move(pipes->gateWrite), std::move(pipes->statusRead));
}

HeldProcess::~HeldProcess() {
  if (!gate_.valid()) return;
  gate_.reset();  // it reads the end and exits
  reapProcess(pid_);
}

Result<> HeldProcess::run(const std::string& program) {
  // A child killed meanwhile must not take the updater with it through SIGPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool ignoring = ::sigaction(SIGPIPE, &ignore, &previous) == 0;
  const char go = 1;
  ssize_t sent = 0;
  do {
    sent = ::write(gate_.get(), &go, 1);
  } while (sent < 0 && errno == EINTR);
  if (ignoring) ::sigaction(SIGPIPE, &previous, nullptr);
  gate_.reset();

  int error = 0;
  std::size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = ::read(startStatus_.get(), reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  startStatus_.reset();
  if (got == sizeof error) {
    reapProcess(pid_);
    return std::unexpected(systemError("start", program, error));
  }
  if (sent != 1) {
    reapProcess(pid_);
    return std::unexpected(systemError("start", program, ECHILD));
  }
  return {};
}

int reapProcess(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int killProcessTree(pid_t pid, bool group, const std::vector<pid_t>& keep) {
  if (group) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  const int status = reapProcess(pid);
  // Orphans are adopted when their parent dies, so each pass may find more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (group) ::kill(-pid, SIGKILL);
    std::vector<pid_t> adopted = base::os::ownChildren();
    std::erase_if(adopted, [&keep](pid_t p) { return std::find(keep.begin(), keep.end(), p) != keep.end(); });
    const bool groupGone = !group || (::kill(-pid, 0) != 0 && errno == ESRCH);
    if (adopted.empty() && groupGone) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    for (pid_t p : adopted) ::kill(p, SIGKILL);
    for (pid_t p : adopted) reapProcess(p);
    if (adopted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

}  // namespace updater
