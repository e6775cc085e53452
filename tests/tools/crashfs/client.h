#pragma once

// The command line's side of a running crash file system: commands through
// its control file, its status, and the unmount and remount that need more
// than the control file.

#include <expected>
#include <map>
#include <string>

namespace crashfs {

std::expected<std::string, std::string> readStatus(const std::string& mountPoint);
// "key value" lines; "count KIND N" lines become "count KIND" keys.
std::map<std::string, std::string> parseStatus(const std::string& text);
std::expected<void, std::string> sendCommand(const std::string& mountPoint, const std::string& command);

// A clean unmount: everything becomes durable; returns once the daemon has ended.
std::expected<void, std::string> unmount(const std::string& mountPoint);

// A reboot: the power goes off (a cut), the file system is unmounted and a new
// one mounted over the same backing folder on a new block device, so the
// mount point shows a new device number. `program` is this program's path.
std::expected<void, std::string> remount(const std::string& mountPoint, const std::string& program, int notifyFd);

}  // namespace crashfs
