#include "shell/engine/strays.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <vector>

#include "base/os.h"
#include "shell/common/os.h"

namespace quintark::strays {
namespace {

std::atomic<bool> reaper{false};

// Guards the registry, and every sweep from listing the children to reaping
// them: a stray is reaped only by us, so an id we list stays ours (it cannot
// be reused) until we reap it ourselves.
// Neither is ever destroyed: a detached watcher thread may still use them
// while the process exits.
std::mutex& lock() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}

std::set<pid_t>& ownChildren() {
  static auto* const children = new std::set<pid_t>;
  return *children;
}

// Under lock().
std::vector<pid_t> listStrays() {
  const pid_t group = ::getpgrp();
  std::vector<pid_t> strays;
  for (const pid_t child : base::os::ownChildren()) {
    if (ownChildren().contains(child)) continue;
    const pid_t childGroup = ::getpgid(child);
    if (childGroup >= 0 && childGroup != group) strays.push_back(child);
  }
  return strays;
}

void reapOne(pid_t pid, int options) {
  while (::waitpid(pid, nullptr, options) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool becomeReaper() {
  const bool became = os::becomeChildReaper();
  reaper.store(became);
  return became;
}

bool reaping() { return reaper.load(); }

std::unique_lock<std::mutex> holdForLaunch() { return std::unique_lock(lock()); }

void registerOwnChild(pid_t pid) { ownChildren().insert(pid); }

pid_t reapOwnChild(pid_t pid, int* status) {
  std::lock_guard guard(lock());
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, status, 0);
  } while (reaped < 0 && errno == EINTR);
  ownChildren().erase(pid);
  return reaped;
}

void reapEnded() {
  if (!reaping()) return;
  std::lock_guard guard(lock());
  for (const pid_t stray : listStrays()) reapOne(stray, WNOHANG);
}

void endAll(std::chrono::steady_clock::time_point deadline) {
  if (!reaping()) return;
  while (std::chrono::steady_clock::now() < deadline) {
    std::lock_guard guard(lock());
    bool killedAny = false;
    for (const pid_t stray : listStrays()) {
      // One we may not signal (it changed its user) is only reaped once it ends.
      if (::kill(stray, SIGKILL) == 0) {
        reapOne(stray, 0);
        killedAny = true;
      } else {
        reapOne(stray, WNOHANG);
      }
    }
    if (!killedAny) return;
  }
}

}  // namespace quintark::strays
