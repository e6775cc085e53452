#include "engine/leaving_helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

namespace quintark::engine {
namespace {

// In the helper: off on its own like a daemon (a session of its own unless
// its parent made one already), then waits to be killed. It says so on
// `ready` once it has its session and its name: its id is recorded only then,
// so whoever reads the record finds it as described.
[[noreturn]] void becomeHelper(bool ownSession, bool endsAtOnce, int ready) {
  if (ownSession) ::setsid();
  ::prctl(PR_SET_NAME, kLeavingHelperName);
  [[maybe_unused]] const ssize_t said = ::write(ready, "r", 1);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  ::close_range(3, ~0U, 0);
  if (endsAtOnce) ::_exit(0);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  while (true) ::pause();
}

// Waits for the helper's word on `ready` (end of file: it died first).
bool helperReady(int ready) {
  char byte = 0;
  ssize_t got;
  while ((got = ::read(ready, &byte, 1)) < 0 && errno == EINTR) {
  }
  return got == 1;
}

// A helper that stays the engine's child.
pid_t startSetsidHelper() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    becomeHelper(true, false, ready[1]);
  }
  ::close(ready[1]);
  const bool started = pid > 0 && helperReady(ready[0]);
  ::close(ready[0]);
  return started ? pid : -1;
}

// The daemon's way: the middle process reports the helper's id and ends, so
// the helper is orphaned from the start.
pid_t startDoubleForkHelper(bool endsAtOnce) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) ::_exit(1);
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::close(ready[0]);
      becomeHelper(false, endsAtOnce, ready[1]);
    }
    ::close(ready[1]);
    if (helper > 0 && helperReady(ready[0])) {
      [[maybe_unused]] const ssize_t written = ::write(report[1], &helper, sizeof helper);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t helper = -1;
  if (middle > 0) {
    if (::read(report[0], &helper, sizeof helper) != sizeof helper) helper = -1;
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(report[0]);
  return helper;
}

}  // namespace

std::expected<void, std::string> startLeavingHelpers(const LeavingHelpers& helpers, const std::filesystem::path& data) {
  std::vector<pid_t> started;
  if (helpers.setsidHelper) started.push_back(startSetsidHelper());
  if (helpers.doubleForkHelper) started.push_back(startDoubleForkHelper(false));
  if (helpers.doubleForkThatEnds) started.push_back(startDoubleForkHelper(true));
  if (started.empty()) return {};
  std::ofstream file(data / "helper-pids");
  for (const pid_t pid : started) {
    if (pid <= 0) return std::unexpected("cannot start a helper that leaves the process group");
    file << pid << '\n';
  }
  file.close();
  if (!file) return std::unexpected("cannot write " + (data / "helper-pids").string());
  return {};
}

}  // namespace quintark::engine
