#pragma once

// The block device the mount names. A FUSE file system mounted on a block
// device ("fuseblk") is asked to flush for syncfs(2), which a plain FUSE mount
// never is; its device number is the block device's, so a new device gives a
// remount a new number. The device is a loop device over an anonymous memory
// file that holds nothing: the file system never reads it.

#include <expected>
#include <string>

#include "base/unique_fd.h"

namespace crashfs {

class LoopDevice {
 public:
  // A free loop device, set to release itself once nobody has it open.
  static std::expected<LoopDevice, std::string> attach();
  const std::string& path() const { return path_; }
  // After the mount holds the device: the device goes when the mount does.
  void letGo() { device_.reset(); }

 private:
  LoopDevice(base::UniqueFd device, std::string path) : device_(std::move(device)), path_(std::move(path)) {}
  base::UniqueFd device_;
  std::string path_;
};

}  // namespace crashfs
