/*
 * Takes a free loop device and binds it to a 1 << 20 byte anonymous memory file with autoclear
 * set, retrying when another process claims the device first.
 */
#include "tests/tools/crashfs/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace crashfs {

std::expected<LoopDevice, std::string> LoopDevice::attach() {
  // The lambda reads errno when called, so it must run straight after the call that failed.
  auto failed = [](const std::string& what) { return std::unexpected(what + ": " + std::strerror(errno)); };
  base::UniqueFd content(::memfd_create("crashfs-device", MFD_CLOEXEC));
  if (!content.valid() || ::ftruncate(content.get(), 1 << 20) != 0) return failed("cannot make the device's memory file");
  base::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.valid()) return failed("cannot open /dev/loop-control");
  // Another process may take the free device between the question and the
  // set-up; then ask again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) return failed("no free loop device");
    std::string path = "/dev/loop" + std::to_string(number);
    base::UniqueFd device(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!device.valid()) return failed("cannot open " + path);
    loop_config config{};
    config.fd = static_cast<__u32>(content.get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    // LOOP_CONFIGURE sets the backing file and flags in one call. EBUSY means another process
    // bound the device after LOOP_CTL_GET_FREE, so the loop asks again, up to 100 times; any other
    // error ends the attempt.
    if (::ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) return LoopDevice(std::move(device), std::move(path));
    if (errno != EBUSY) return failed("cannot set up " + path);
  }
  return std::unexpected(std::string("every free loop device was taken by another process first"));
}

}  // namespace crashfs
