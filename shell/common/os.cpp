/*
 * Thin wrappers over Linux calls, each turning the kernel's result into a bool, optional, errno or
 * descriptor. getrandom, fsync and connect are retried on EINTR. The two activation calls share
 * abstractAddress, so the listener and the client build the same address from one name, and
 * peerUser lets the listener see who connected.
 */
#include "shell/common/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace quintark::os {

bool killWhenParentEnds() {
  return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

bool becomeChildReaper() {
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
}

std::optional<std::filesystem::path> runningExecutable() {
  std::error_code error;
  // The link is read from the kernel's view of this process, so it does not depend on argv[0] or
  // the working directory.
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable;
}

bool fillRandom(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A call that returns zero bytes counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // errno is read straight after the failed call, before anything else can change it.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

bool flushToDisk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

namespace {

// The abstract address for `name`: a leading NUL, then the name (no NUL at the end).
std::optional<std::pair<sockaddr_un, socklen_t>> abstractAddress(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The leading NUL takes one byte of sun_path, so a name may be at most one byte shorter than the
  // array. An empty name is refused.
  if (name.empty() || name.size() + 1 > sizeof(address.sun_path)) return std::nullopt;
  // sun_path[0] stays zero from the value-initialisation, which is what marks the address as
  // abstract.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length covers only the family, the NUL and the name, because abstract names are matched by
  // exact length and trailing zeros would become part of the name. For "ab": offsetof (2 on Linux)
  // + 1 + 2 = 5.
  return std::pair{address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

}  // namespace

int listenForActivation(const std::string& name) {
  const auto address = abstractAddress(name);
  if (!address) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // bind fails when another process already holds the name, which is how a taken name turns into
  // -1.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address->first), address->second) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connectForActivation(const std::string& name) {
  const auto address = abstractAddress(name);
  if (!address) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address->first), address->second);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<uid_t> peerUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // The size check makes sure the kernel filled the whole structure before uid is trusted as an
  // answer.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
    return std::nullopt;
  return credentials.uid;
}

}  // namespace quintark::os
