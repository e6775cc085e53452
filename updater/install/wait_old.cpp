#include "updater/install/wait_old.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/os.h"
#include "updater/system/interrupt.h"
#include "updater/system/os.h"
#include "updater/install/ready.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

// Sleeps until the process may have exited, an interruption, or `pause`,
// whichever comes first. With an exit handle the wake comes with the exit;
// without one this is the plain 250 ms poll.
void pauseFor(int exitHandle, std::chrono::milliseconds pause) {
  pollfd entries[2];
  nfds_t count = 0;
  if (exitHandle >= 0) entries[count++] = {exitHandle, POLLIN, 0};
  if (interruptHandle() >= 0) entries[count++] = {interruptHandle(), POLLIN, 0};
  ::poll(entries, count, static_cast<int>(pause.count()));
}

}  // namespace

Result<> waitOld(const std::vector<std::int64_t>& pids, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (std::int64_t pid : pids) {
    int exitHandle = -1;
    for (;;) {
      if (interrupted()) {
        if (exitHandle >= 0) ::close(exitHandle);
        return fail(ErrorCode::interrupted);
      }
      if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        if (errno == ESRCH) break;
        if (errno != EPERM) {
          const int err = errno;
          if (exitHandle >= 0) ::close(exitHandle);
          return std::unexpected(systemError("kill", "", err));
        }
      }
      if (Clock::now() > deadline) {
        if (exitHandle >= 0) ::close(exitHandle);
        return fail(ErrorCode::stillRunning);
      }
      if (exitHandle < 0) exitHandle = base::os::processExitHandle(static_cast<pid_t>(pid));
      // A fired exit handle means the process has ended: it runs no more,
      // though the probe answers until its parent reaps it.
      pollfd fired{exitHandle, POLLIN, 0};
      if (exitHandle >= 0 && ::poll(&fired, 1, 0) == 1) break;
      pauseFor(exitHandle, kPollInterval);
    }
    if (exitHandle >= 0) ::close(exitHandle);
  }
  return {};
}

}  // namespace updater
