/*
 * Drives a running crash file system from the command line through the control file at its mount
 * point: reading that file gives "key value" status lines, and writing a line runs a command.
 * unmount and remount also take the daemon's pid, block device and backing folder from the status,
 * watch the daemon through a pidfd and wait for it to end. remount cuts the power first, holds the
 * old device open, then runs this program again to mount anew over the same backing folder.
 */
#include "tests/tools/crashfs/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/unique_fd.h"
#include "tests/tools/crashfs/file_system.h"

namespace crashfs {

namespace {

// Reads errno when called, so it must be built right after the failing call, before anything else
// can change errno.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string controlPath(const std::string& mountPoint) { return mountPoint + "/" + kControlName; }

struct Daemon {
  std::string backing;
  std::string device;
  pid_t pid = 0;
};

std::expected<Daemon, std::string> daemonOf(const std::string& mountPoint) {
  auto text = readStatus(mountPoint);
  if (!text) return std::unexpected(text.error());
  auto status = parseStatus(*text);
  // Missing keys become empty strings through operator[], and atol gives 0 for a missing or
  // non-numeric pid; the check below rejects both.
  Daemon daemon{status["backing"], status["device"], static_cast<pid_t>(std::atol(status["pid"].c_str()))};
  if (daemon.backing.empty() || daemon.device.empty() || daemon.pid <= 0)
    return std::unexpected(mountPoint + " does not show a crash file system's status");
  return daemon;
}

// Ends the daemon (its mount is gone already) and waits until it has.
std::expected<void, std::string> endDaemon(int processFd, pid_t pid) {
  ::kill(pid, SIGTERM);
  pollfd ended{processFd, POLLIN, 0};
  // A pidfd becomes readable once its process has ended; interrupted polls are retried, and any
  // other error is reported.
  while (::poll(&ended, 1, -1) < 0)
    if (errno != EINTR) return std::unexpected(failure("cannot wait for the file system's process"));
  return {};
}

}  // namespace

std::expected<std::string, std::string> readStatus(const std::string& mountPoint) {
  base::UniqueFd control(::open(controlPath(mountPoint).c_str(), O_RDONLY | O_CLOEXEC));
  if (!control.valid()) return std::unexpected(failure("cannot open " + controlPath(mountPoint)));
  std::string text;
  char chunk[4096];
  // Reads until end of file, so the whole status is returned even when it is longer than one
  // 4096-byte chunk.
  for (ssize_t count; (count = ::read(control.get(), chunk, sizeof chunk)) != 0;) {
    if (count < 0) return std::unexpected(failure("cannot read " + controlPath(mountPoint)));
    text.append(chunk, static_cast<std::size_t>(count));
  }
  return text;
}

std::map<std::string, std::string> parseStatus(const std::string& text) {
  std::map<std::string, std::string> status;
  std::istringstream lines(text);
  // "pid 42" gives key "pid" and value "42", and "count write 7" gives key "count write" and value
  // "7"; a line without a value stores an empty string, and a repeated key keeps its last value.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key, value;
    words >> key;
    if (key == "count") {
      std::string kind;
      words >> kind;
      key += " " + kind;
    }
    words >> value;
    status[key] = value;
  }
  return status;
}

std::expected<void, std::string> sendCommand(const std::string& mountPoint, const std::string& command) {
  base::UniqueFd control(::open(controlPath(mountPoint).c_str(), O_WRONLY | O_CLOEXEC));
  if (!control.valid()) return std::unexpected(failure("cannot open " + controlPath(mountPoint)));
  const std::string line = command + "\n";
  // The write returns once the command has been carried out.
  if (::write(control.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return std::unexpected(failure("\"" + command + "\" was refused"));
  return {};
}

std::expected<void, std::string> unmount(const std::string& mountPoint) {
  auto daemon = daemonOf(mountPoint);
  if (!daemon) return std::unexpected(daemon.error());
  // The pidfd is opened before the unmount, while the status that names the daemon can still be
  // read, so its end can be awaited afterwards.
  base::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, daemon->pid, 0)));
  if (!process.valid()) return std::unexpected(failure("cannot watch the file system's process"));
  // A plain unmount is tried first; only when it fails with EBUSY is the mount detached lazily and
  // the daemon ended with SIGTERM.
  if (::umount2(mountPoint.c_str(), 0) != 0) {
    if (errno != EBUSY || ::umount2(mountPoint.c_str(), MNT_DETACH) != 0) return std::unexpected(failure("cannot unmount " + mountPoint));
    // Still in use: everything becomes durable now, the users are cut off.
    return endDaemon(process.get(), daemon->pid);
  }
  // After a plain unmount the daemon ends by itself, so this only waits for its pidfd to become
  // readable.
  pollfd ended{process.get(), POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0)
    if (errno != EINTR) return std::unexpected(failure("cannot wait for the file system's process"));
  return {};
}

std::expected<void, std::string> remount(const std::string& mountPoint, const std::string& program, int notifyFd) {
  auto daemon = daemonOf(mountPoint);
  if (!daemon) return std::unexpected(daemon.error());
  base::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, daemon->pid, 0)));
  if (!process.valid()) return std::unexpected(failure("cannot watch the file system's process"));
  // "off" drops the changes that are not durable and makes every later request fail with EIO,
  // which turns the detach below into a power cut.
  if (auto sent = sendCommand(mountPoint, "off"); !sent) return sent;
  // Held open, the old device stays taken until the new mount has its own.
  base::UniqueFd oldDevice(::open(daemon->device.c_str(), O_RDONLY | O_CLOEXEC));
  if (!oldDevice.valid()) return std::unexpected(failure("cannot hold " + daemon->device));
  // A lazy detach succeeds even while files under the mount are still open.
  if (::umount2(mountPoint.c_str(), MNT_DETACH) != 0) return std::unexpected(failure("cannot unmount " + mountPoint));
  if (auto ended = endDaemon(process.get(), daemon->pid); !ended) return ended;
  std::vector<std::string> arguments = {program, "mount"};
  // The new mount's command line is: program mount [--notify-fd N] backing mountPoint.
  if (notifyFd >= 0) arguments.insert(arguments.end(), {"--notify-fd", std::to_string(notifyFd)});
  arguments.insert(arguments.end(), {daemon->backing, mountPoint});
  // The argv pointers point into `arguments`, which stays alive until execv has run in the child.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(failure("cannot start the new file system"));
  // In the child only execv runs; if it fails the child exits with 127, which the check below
  // reports as a failed mount.
  if (child == 0) {
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(failure("cannot wait for the new file system"));
  // An exit by signal and a nonzero exit status both count as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("the new file system did not mount"));
  return {};
}

}  // namespace crashfs
