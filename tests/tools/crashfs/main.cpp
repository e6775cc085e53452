// crashfs: a FUSE file system for tests that forgets, at a simulated power
// cut, every change not made durable. README.md beside this file.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/crashfs/client.h"
#include "tests/tools/crashfs/mount_daemon.h"

namespace {

const char* kUsage =
    "usage: crashfs mount [--foreground] [--notify-fd N] BACKING MOUNTPOINT\n"
    "       crashfs cut|off MOUNTPOINT [keep=K]\n"
    "       crashfs arm MOUNTPOINT N [keep=K]\n"
    "       crashfs fail MOUNTPOINT fsyncdir|none\n"
    "       crashfs on|disarm|sync|status|unmount MOUNTPOINT\n"
    "       crashfs syncfs MOUNTPOINT ignore|honour\n"
    "       crashfs remount [--notify-fd N] MOUNTPOINT\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Success gives 0. Failure prints the message on stderr and gives 1, while usage errors give 2.
int report(const std::expected<void, std::string>& result) {
  if (result) return 0;
  std::fprintf(stderr, "crashfs: %s\n", result.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) return usage();
  const std::string command = words.front();
  words.erase(words.begin());
  bool foreground = false;
  int notifyFd = -1;
  std::vector<std::string> rest;
  // Options may appear anywhere after the command. A trailing `--notify-fd` without a value stays
  // an ordinary word, and a non-numeric value becomes 0 through atoi.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--foreground") {
      foreground = true;
    } else if (words[i] == "--notify-fd" && i + 1 < words.size()) {
      notifyFd = std::atoi(words[++i].c_str());
    } else {
      rest.push_back(words[i]);
    }
  }
  if (command == "mount") {
    if (rest.size() != 2) return usage();
    return crashfs::runMount({rest[0], rest[1], foreground, notifyFd});
  }
  // Every command except `mount` names the mount point first.
  if (rest.empty()) return usage();
  const std::string mountPoint = rest[0];
  if (command == "status") {
    auto text = crashfs::readStatus(mountPoint);
    if (!text) return report(std::unexpected(text.error()));
    std::fputs(text->c_str(), stdout);
    return 0;
  }
  // `unmount` and `remount` take only the mount point; any further word prints usage.
  if (command == "unmount") return rest.size() == 1 ? report(crashfs::unmount(mountPoint)) : usage();
  if (command == "remount") return rest.size() == 1 ? report(crashfs::remount(mountPoint, "/proc/self/exe", notifyFd)) : usage();
  if (command == "cut" || command == "off" || command == "arm" || command == "on" || command == "disarm" || command == "sync" ||
      command == "fail" || command == "syncfs") {
    // The words after the mount point are joined by single spaces. For example, `crashfs arm /mnt
    // 12 keep=3` sends `arm 12 keep=3`.
    std::string line = command;
    for (std::size_t i = 1; i < rest.size(); ++i) line += " " + rest[i];
    return report(crashfs::sendCommand(mountPoint, line));
  }
  return usage();
}
