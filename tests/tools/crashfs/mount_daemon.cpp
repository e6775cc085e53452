#include "tests/tools/crashfs/mount_daemon.h"

#include <linux/fuse.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <sstream>

#include "base/unique_fd.h"
#include "tests/tools/crashfs/file_system.h"
#include "tests/tools/crashfs/loop_device.h"

namespace crashfs {

namespace {

std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// libfuse's receive loop, plus the one request it does not know: syncfs(2)
// arrives as FUSE_SYNCFS on a mount over a block device.
int serve(fuse_session* session, FileSystem& fileSystem) {
  fuse_buf buffer{};
  int result = 0;
  while (!fuse_session_exited(session)) {
    result = fuse_session_receive_buf(session, &buffer);
    if (result == -EINTR) continue;
    if (result <= 0) break;
    const auto* header = static_cast<const fuse_in_header*>(buffer.mem);
    if (static_cast<std::size_t>(result) >= sizeof(fuse_in_header) && header->opcode == FUSE_SYNCFS) {
      const int error = fileSystem.syncFileSystem(static_cast<pid_t>(header->pid));
      const fuse_out_header reply{sizeof(fuse_out_header), -error, header->unique};
      [[maybe_unused]] ssize_t ignored = ::write(fuse_session_fd(session), &reply, sizeof reply);
      continue;
    }
    fuse_session_process_buf(session, &buffer);
  }
  std::free(buffer.mem);
  return result < 0 ? -result : 0;
}

// Whether the mount point still shows this file system (device major:minor):
// after a lazy unmount another one may be mounted there, which must stay.
bool stillMounted(const std::string& mountPoint, dev_t device) {
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    fields >> id >> parent >> numbers >> root >> point;
    if (numbers == wanted && point == mountPoint) return true;
  }
  return false;
}

// The mount itself, over the block device. Done here rather than by libfuse,
// which would remember the mount point and at the end unmount whatever is
// mounted there by then.
std::expected<base::UniqueFd, std::string> mountOnDevice(const std::string& device,
                                                         const std::string& mountPoint) {
  base::UniqueFd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
  if (!fuse.valid()) return std::unexpected(std::string("cannot open /dev/fuse: ") + std::strerror(errno));
  char options[256];
  std::snprintf(options, sizeof options,
                "fd=%d,rootmode=%o,user_id=%u,group_id=%u,default_permissions,allow_other,blksize=4096", fuse.get(),
                static_cast<unsigned>(S_IFDIR), static_cast<unsigned>(::getuid()), static_cast<unsigned>(::getgid()));
  if (::mount(device.c_str(), mountPoint.c_str(), "fuseblk.crashfs", MS_NOSUID | MS_NODEV, options) != 0)
    return std::unexpected("cannot mount " + mountPoint + ": " + std::strerror(errno));
  return fuse;
}

}  // namespace

int runMount(const MountOptions& options) {
  ::umask(0);  // the kernel has applied the caller's umask already
  const std::string backing = absolute(options.backing);
  const std::string mountPoint = absolute(options.mountPoint);
  if (backing.empty() || mountPoint.empty()) {
    std::fprintf(stderr, "crashfs: the backing folder and the mount point must exist\n");
    return 2;
  }
  // Events go out through a descriptor of its own that never blocks: an
  // event nobody reads must not stop the file system.
  base::UniqueFd notify;
  if (options.notifyFd >= 0) {
    notify.reset(::open(("/proc/self/fd/" + std::to_string(options.notifyFd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ::close(options.notifyFd);
  }
  auto device = LoopDevice::attach();
  if (!device) {
    std::fprintf(stderr, "crashfs: %s\n", device.error().c_str());
    return 1;
  }
  struct stat deviceStatus {};
  ::stat(device->path().c_str(), &deviceStatus);
  auto fileSystem = FileSystem::open({backing, device->path(), notify.get()});
  if (!fileSystem) {
    std::fprintf(stderr, "crashfs: %s\n", fileSystem.error().c_str());
    return 1;
  }
  auto fuse = mountOnDevice(device->path(), mountPoint);
  if (!fuse) {
    std::fprintf(stderr, "crashfs: %s\n", fuse.error().c_str());
    return 1;
  }
  device->letGo();
  const char* arguments[] = {"crashfs"};
  fuse_args args = FUSE_ARGS_INIT(1, const_cast<char**>(arguments));
  fuse_session* session =
      fuse_session_new(&args, &FileSystem::operations(), sizeof(fuse_lowlevel_ops), fileSystem->get());
  fuse_opt_free_args(&args);
  // libfuse serves the descriptor of the mount made above, and closes it.
  const std::string channel = "/dev/fd/" + std::to_string(fuse->get());
  if (!session || fuse_set_signal_handlers(session) != 0 || fuse_session_mount(session, channel.c_str()) != 0) {
    if (session) fuse_session_destroy(session);
    fuse->reset();
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    return 1;
  }
  fuse->release();
  (*fileSystem)->notify("mounted " + device->path());
  if (!options.foreground) fuse_daemonize(0);
  const int error = serve(session, **fileSystem);
  (*fileSystem)->shutDown();
  fuse_remove_signal_handlers(session);
  // With the descriptor closed first, the kernel does not wait for an answer
  // to its last request while it unmounts.
  fuse_session_destroy(session);
  if (stillMounted(mountPoint, deviceStatus.st_rdev)) ::umount2(mountPoint.c_str(), MNT_DETACH);
  return error ? 1 : 0;
}

}  // namespace crashfs
