/*
 * Waits for each listed process to end, polling at kPollInterval, under one deadline shared by all
 * of them. It fails with a message once that deadline passes while one is still running.
 */
#include "updater/wait_old.h"

#include <signal.h>

#include <cerrno>
#include <thread>

#include "updater/ready.h"

namespace updater {

Result<> waitOld(const std::vector<std::int64_t>& pids, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::int64_t pid : pids) {
    for (;;) {
      // Signal 0 only checks that the process exists. ESRCH means it has ended, while EPERM means
      // it exists but cannot be signalled, so waiting goes on.
      if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        if (errno == ESRCH) break;
        if (errno != EPERM) return std::unexpected(systemError("kill", "", errno));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return fail("Приложение ещё работает; закройте его и повторите обновление");
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return {};
}

}  // namespace updater
