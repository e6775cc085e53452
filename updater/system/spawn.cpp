#include "updater/system/spawn.h"

#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/os.h"
#include "updater/system/os.h"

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

// Runs in the child between fork and exec: only calls that are safe there.
[[noreturn]] void becomeHeldProgram(const SpawnRequest& request, const char* program, char* const* argv,
                                    char* const* envp, int gateRead, int gateWrite, int statusRead,
                                    int statusWrite) {
  ::close(gateWrite);  // so that the updater's end is the only writer: its death reads as the end
  ::close(statusRead);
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
    got = ::read(gateRead, &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(127);
  ::execve(program, argv, envp);
  const int error = errno;
  (void)::write(statusWrite, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

Result<HeldProcess> spawnHeld(const SpawnRequest& request) {
  std::vector<std::string> argumentStrings{request.program};
  argumentStrings.insert(argumentStrings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = pointersTo(argumentStrings);
  std::vector<std::string> environmentStrings = request.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointersTo(environmentStrings);

  const auto gatePipe = base::os::closeOnExecPipe(false);
  if (!gatePipe) return std::unexpected(systemError("start", request.program, gatePipe.error()));
  const std::array<int, 2> gate = *gatePipe;
  const auto statusPipe = base::os::closeOnExecPipe(false);
  if (!statusPipe) {
    ::close(gate[0]);
    ::close(gate[1]);
    return std::unexpected(systemError("start", request.program, statusPipe.error()));
  }
  const std::array<int, 2> status = *statusPipe;
  // The updater is single-threaded, so the child may run on until exec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    becomeHeldProgram(request, request.program.c_str(), argv.data(), request.environment ? envp.data() : environ,
                      gate[0], gate[1], status[0], status[1]);
  }
  const int error = errno;
  ::close(gate[0]);
  ::close(status[1]);
  if (pid < 0) {
    ::close(gate[1]);
    ::close(status[0]);
    return std::unexpected(systemError("start", request.program, error));
  }
  // Also here, so the group exists before anyone signals it.
  if (request.newProcessGroup) ::setpgid(pid, pid);
  return HeldProcess(pid, base::UniqueFd(gate[1]), base::UniqueFd(status[0]));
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
