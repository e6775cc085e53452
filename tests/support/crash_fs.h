#pragma once

// A crash-simulating file system for one test (tests/tools/crashfs/README.md):
// a fresh backing folder and mount point in a private temporary folder, the
// file system's process a child of the test. Failures to set up throw
// std::runtime_error.
//
//   CrashFs fs;                      // mounted at fs.path()
//   ... write under fs.path() ...
//   fs.cut();                        // every change not made durable is gone
//   fs.remount();                    // a reboot: cut, unmount, mount; new st_dev
//   fs.cutAfter(5);                  // the power goes off after 5 more operations
//   fs.waitForPowerOff(limit);

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace quintark::testing {

struct CrashFsStatus {
  bool powered = true;
  std::uint64_t operations = 0;  // counted since the mount: writes, name changes, flushes
  std::uint64_t cuts = 0;
  std::uint64_t problems = 0;    // objects a cut could not put back (always 0 unless the file system is broken)
  std::map<std::string, std::uint64_t> counts;  // per call kind: "write", "rename", "fsync", "fsyncdir", "syncfs"...
  std::string device;            // the block device the mount names
};

class CrashFs {
 public:
  CrashFs();
  ~CrashFs();
  CrashFs(const CrashFs&) = delete;
  CrashFs& operator=(const CrashFs&) = delete;

  const std::string& path() const { return mountPoint_; }
  // After a cut it shows exactly what survived.
  const std::string& backingPath() const { return backing_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }

  // Drops every change that is not durable; with `keepThrough`, changes of
  // operations numbered up to it survive too ("everything up to N, in order").
  // The power stays on.
  void cut(std::optional<std::uint64_t> keepThrough = {});
  // The same, then every request fails with EIO until powerOn() or remount().
  void powerOff(std::optional<std::uint64_t> keepThrough = {});
  void powerOn();
  // The power goes off right after `more` further operations (see status().operations).
  void cutAfter(std::uint64_t more, std::optional<std::uint64_t> keepThrough = {});
  // Waits for the power to go off (an armed cut). The limit only ends a hung test.
  bool waitForPowerOff(std::chrono::milliseconds limit);
  // Makes everything durable, e.g. after a test's set-up.
  void sync();
  // A failing disk: every later folder flush fails with EIO (the folder's
  // changes stay pending), until called with false.
  void failFolderFlushes(bool fail);

  // syncfs(2) on the mount succeeds but makes nothing durable from now on, as
  // on a FUSE or network file system whose kernel does not forward it.
  void ignoreSyncfs();

  // A reboot: a cut, the unmount, and a new mount over the same backing folder
  // with a new device number.
  void remount();
  // A clean unmount (everything becomes durable); mount() mounts again, with a
  // new device number.
  void unmount();
  void mount();
  bool mounted() const { return daemon_ > 0; }

  CrashFsStatus status() const;

 private:
  void command(const std::string& line) const;
  std::optional<std::string> nextEvent(std::chrono::milliseconds limit);
  void endDaemon(bool terminate);

  TempDir root_;
  std::string backing_;
  std::string mountPoint_;
  pid_t daemon_ = -1;
  int events_ = -1;        // the read end of the daemon's event pipe
  std::string eventText_;  // read, not yet taken
  int heldDevice_ = -1;    // the last device, held so that the next mount gets another
};

}  // namespace quintark::testing
