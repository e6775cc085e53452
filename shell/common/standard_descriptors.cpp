/*
 * Keeps the process's own descriptors off 0, 1 and 2. One function fills the closed ones with the
 * null device; the other moves any pipe end that landed there above 2.
 */
#include "shell/common/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/os.h"

namespace quintark {

namespace {
std::error_code errorCode(int error) { return std::error_code(error, std::system_category()); }
}  // namespace

bool openNullOnClosedStandardDescriptors() {
  for (const int target : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // Only EBADF from F_GETFD means the slot is closed; an open slot, or any other error, leaves
    // it alone.
    if (::fcntl(target, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is `target` itself, since the lower ones are open by now.
    const int null = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null < 0) return false;
    // If open returned a different number, dup2 puts the null device on `target` and the extra
    // descriptor is closed.
    if (null != target) {
      const bool moved = ::dup2(null, target) == target;
      ::close(null);
      if (!moved) return false;
    }
  }
  return true;
}

std::expected<std::pair<int, int>, std::error_code> pipeAboveStandardDescriptors(bool nonBlocking) {
  const auto created = base::os::closeOnExecPipe(nonBlocking);
  if (!created) return std::unexpected(errorCode(created.error()));
  std::array<int, 2> ends = *created;
  for (int& end : ends) {
    if (end > STDERR_FILENO) continue;
    // The copy shares the open pipe, non-blocking mode included.
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(end);
    end = moved;
    if (moved < 0) {
      // The failed end is already -1, so only the ends that are still open get closed.
      for (int other : ends) {
        if (other >= 0) ::close(other);
      }
      return std::unexpected(errorCode(error));
    }
  }
  return std::pair{ends[0], ends[1]};
}

}  // namespace quintark
