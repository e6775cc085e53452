#include "shell/common/os.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quintark::os {

std::expected<std::array<int, 2>, int> closeOnExecPipe(bool nonBlocking) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0) return std::unexpected(errno);
  return ends;
}

bool killWhenParentEnds() {
  return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

std::optional<std::filesystem::path> runningExecutable() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable;
}

bool fillRandom(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

std::expected<int, int> nonBlockingStreamSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

ssize_t sendWithoutSignal(int socket, const void* data, std::size_t size) {
  return ::send(socket, data, size, MSG_NOSIGNAL);
}

}  // namespace quintark::os
