#include "updater/system/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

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
    std::vector<pid_t> adopted = os::ownChildren();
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
