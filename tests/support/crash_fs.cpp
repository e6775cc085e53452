/*
 * Runs the crashfs program as a child process that mounts a backing folder at a mount point, and
 * steers it with command lines sent through the mount and status text read back from it. The child
 * reports events as newline-ended lines on a pipe, which nextEvent buffers and splits: mount waits
 * for a line starting "mounted ", waitForPowerOff for one starting "off ". unmount, remount and
 * the destructor take the mount down and reap the child through endDaemon. heldDevice_ keeps the
 * mount's device open from an unmount or power-off until the next successful mount.
 */
#include "tests/support/crash_fs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/tools/crashfs/client.h"

namespace quintark::testing {

namespace {

// Reads errno when called, so it must be built right after the failing call, before anything else
// can change errno.
std::runtime_error failure(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

// For 5 this gives " keep=5", so cut(5) sends "cut keep=5"; with no value the command goes bare.
std::string keepWord(std::optional<std::uint64_t> keepThrough) {
  return keepThrough ? " keep=" + std::to_string(*keepThrough) : std::string();
}

}  // namespace

// Both folders are created, then mounted at once; a failure of either throws.
CrashFs::CrashFs() : backing_(root_ / "backing"), mountPoint_(root_ / "mount") {
  if (::mkdir(backing_.c_str(), 0755) != 0 || ::mkdir(mountPoint_.c_str(), 0755) != 0) throw failure("mkdir");
  mount();
}

// The mount is detached lazily and the child terminated, then any held device is closed.
CrashFs::~CrashFs() {
  // Lazily, so that a test that left a file open cannot keep the mount.
  if (mounted()) {
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
    endDaemon(true);
  }
  if (heldDevice_ >= 0) ::close(heldDevice_);
}

// Calling it while mounted does nothing.
void CrashFs::mount() {
  if (mounted()) return;
  int pipeFds[2];
  // O_CLOEXEC keeps the pipe out of other programs; dup2 to fd 3 gives the child a copy without
  // that flag, so crashfs keeps it across execv.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw failure("pipe2");
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) throw failure("fork");
  if (child == 0) {
    // The file system goes (and unmounts) when the test dies.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the test died before the death signal was set, the child has a new parent and exits
    // instead of mounting.
    if (::getppid() != parent) ::_exit(1);
    ::dup2(pipeFds[1], 3);
    const char* argv[] = {CRASHFS_PROGRAM, "mount", "--foreground", "--notify-fd", "3",
                          backing_.c_str(), mountPoint_.c_str(), nullptr};
    ::execv(CRASHFS_PROGRAM, const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  daemon_ = child;
  events_ = pipeFds[0];
  eventText_.clear();
  // The first event must be the mount report, waited for up to 60 seconds; otherwise the child is
  // killed and the constructor or remount throws.
  auto first = nextEvent(std::chrono::seconds(60));
  if (!first || !first->starts_with("mounted ")) {
    endDaemon(true);
    throw std::runtime_error("crashfs did not mount " + mountPoint_ + " (its error output is above)");
  }
  // A fresh mount ends the hold on the previous device.
  if (heldDevice_ >= 0) {
    ::close(heldDevice_);
    heldDevice_ = -1;
  }
}

// With terminate the child gets SIGTERM first; either way it is reaped, retrying waitpid on EINTR,
// and both the pid and the pipe are reset.
void CrashFs::endDaemon(bool terminate) {
  if (daemon_ > 0) {
    if (terminate) ::kill(daemon_, SIGTERM);
    int status = 0;
    while (::waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  daemon_ = -1;
  if (events_ >= 0) ::close(events_);
  events_ = -1;
}

void CrashFs::unmount() {
  if (!mounted()) return;
  // Status is read through the mount, so the device name must be taken while it is still mounted.
  const std::string device = status().device;
  if (heldDevice_ < 0) heldDevice_ = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  // What a clean unmount does, also when something still has a file open there.
  command("sync");
  // A clean unmount makes the child end by itself; a busy mount is detached and the child
  // terminated; any other error throws.
  if (::umount2(mountPoint_.c_str(), 0) == 0) {
    endDaemon(false);  // it ends by itself once unmounted
    return;
  }
  if (errno != EBUSY) throw failure("umount " + mountPoint_);
  ::umount2(mountPoint_.c_str(), MNT_DETACH);
  endDaemon(true);
}

// The device is read before power-off; after detaching and ending the child, a new child mounts
// the same backing folder.
void CrashFs::remount() {
  const std::string device = status().device;
  command("off");
  if (heldDevice_ < 0) heldDevice_ = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (::umount2(mountPoint_.c_str(), MNT_DETACH) != 0) throw failure("umount " + mountPoint_);
  endDaemon(true);  // powered off: it leaves the backing folder alone, however it ends
  mount();
}

void CrashFs::command(const std::string& line) const {
  if (auto sent = crashfs::sendCommand(mountPoint_, line); !sent) throw std::runtime_error(sent.error());
}

void CrashFs::cut(std::optional<std::uint64_t> keepThrough) { command("cut" + keepWord(keepThrough)); }
void CrashFs::powerOff(std::optional<std::uint64_t> keepThrough) { command("off" + keepWord(keepThrough)); }
void CrashFs::powerOn() { command("on"); }
void CrashFs::sync() { command("sync"); }
void CrashFs::failFolderFlushes(bool fail) { command(fail ? "fail fsyncdir" : "fail none"); }
void CrashFs::ignoreSyncfs() { command("syncfs ignore"); }

// The cut is armed at an absolute operation count: with 120 operations done and more 3 it sends
// "arm 123".
void CrashFs::cutAfter(std::uint64_t more, std::optional<std::uint64_t> keepThrough) {
  command("arm " + std::to_string(status().operations + more) + keepWord(keepThrough));
}

// Events other than power-off are skipped; it returns false once the limit passes or the pipe
// yields no more events.
bool CrashFs::waitForPowerOff(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto event = nextEvent(std::max(left, std::chrono::milliseconds(0)));
    if (!event) return false;
    if (event->starts_with("off ")) return true;
  }
}

// A complete buffered line is returned first, even after the pipe is closed; a partial line stays
// buffered for the next call.
std::optional<std::string> CrashFs::nextEvent(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto end = eventText_.find('\n'); end != std::string::npos) {
      std::string line = eventText_.substr(0, end);
      eventText_.erase(0, end + 1);
      return line;
    }
    if (events_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{events_, POLLIN, 0};
    // The remaining time is clamped at zero, so a past deadline polls once without blocking.
    const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[512];
    const ssize_t count = ::read(events_, chunk, sizeof chunk);
    // End of file or a read error ends the event stream.
    if (count <= 0) return std::nullopt;
    eventText_.append(chunk, static_cast<std::size_t>(count));
  }
}

// Every key starting "count " is stored under the name that follows it, the six characters of that
// prefix removed.
CrashFsStatus CrashFs::status() const {
  auto text = crashfs::readStatus(mountPoint_);
  if (!text) throw std::runtime_error(text.error());
  auto fields = crashfs::parseStatus(*text);
  CrashFsStatus result;
  result.powered = fields["power"] == "on";
  result.operations = std::stoull(fields["operations"]);
  result.cuts = std::stoull(fields["cuts"]);
  result.problems = std::stoull(fields["problems"]);
  result.device = fields["device"];
  for (const auto& [key, value] : fields)
    if (key.starts_with("count ")) result.counts[key.substr(6)] = std::stoull(value);
  return result;
}

}  // namespace quintark::testing
