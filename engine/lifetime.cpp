/*
 * Blocks the termination signals so they stay pending instead of ending the process, then collects
 * them with sigtimedwait, checking on a parent process between timeouts; the mask must be in place
 * before waiting begins.
 */
#include "engine/lifetime.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quintark::engine {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Signal 0 only probes; an EPERM failure means the process still exists, so only ESRCH counts as
// gone.
bool processGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void takeOverTerminationSignals() {
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void startStubbornHelper() {
  if (::fork() != 0) return;  // the engine goes on; a failed fork just means no helper
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  while (true) ::pause();
}

void waitForEndRequest(std::optional<pid_t> parentPid, bool parentIsOurs, bool ignoreSigterm) {
  const sigset_t set = terminationSignals();
  // A 200 ms timeout gives the five parent checks a second.
  const timespec interval{0, 200'000'000};
  while (true) {
    const int signal = ::sigtimedwait(&set, nullptr, &interval);
    // An ignored SIGTERM is still taken off the pending set here, so it is dropped, not kept.
    if (signal > 0 && !(signal == SIGTERM && ignoreSigterm)) return;
    if (parentPid) {
      if (processGone(*parentPid)) return;
      if (parentIsOurs && ::getppid() != *parentPid) return;
    }
  }
}

}  // namespace quintark::engine
