#pragma once

// The crash-simulating file system: a passthrough over a backing folder
// (libfuse's low-level interface, one thread) that records every change in a
// journal before making it, and a power switch that cuts: drops what is not
// durable and leaves the backing folder in the surviving state.

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/unique_fd.h"
#include "tests/tools/crashfs/journal.h"
#include "tests/tools/crashfs/stash.h"

namespace crashfs {

// The control file at the mount's root: hidden from listings, reachable by name.
inline constexpr const char* kControlName = ".crashfs";

// The calls that are counted as operations, each under its own name.
inline constexpr std::array<const char*, 18> kOperationKinds = {
    "write", "truncate", "fallocate", "chmod", "chown", "utimens", "create", "mknod", "mkdir",
    "symlink", "link", "rename", "unlink", "rmdir", "fsync", "fdatasync", "fsyncdir", "syncfs"};

struct Settings {
  std::string backing;  // absolute
  std::string device;   // the block device the mount names
  int notifyFd = -1;    // one line per event: "mounted DEVICE", "cut N", "off N"
};

class FileSystem {
 public:
  // Opens the backing folder and takes its lock (one file system per backing folder).
  static std::expected<std::unique_ptr<FileSystem>, std::string> open(const Settings& settings);
  static const fuse_lowlevel_ops& operations();

  // syncfs(2) on the mount reaches the receive loop as a request libfuse does
  // not know; `caller` is the thread that made it. Returns 0 or an errno value.
  int syncFileSystem(pid_t caller);
  // Whether syncfs(2) is answered without making anything durable, as a FUSE
  // or network file system whose kernel never forwards it behaves.
  void ignoreSyncfs(bool ignore) { syncfsIgnored_ = ignore; }
  // A clean unmount: everything becomes durable (unless the power is off).
  void shutDown();
  void notify(const std::string& line) const;

  // The power switch, for the control file. `keep`: operations numbered up to
  // it survive besides the durable ones.
  int cut(std::optional<Sequence> keep);       // cut, the power stays on
  int powerOff(std::optional<Sequence> keep);  // cut, every later request fails with EIO
  int powerOn();
  int arm(Sequence afterOperation, std::optional<Sequence> keep);
  void disarm();
  void flushEverything();
  // A disk that fails folder flushes: each later one fails with EIO and
  // leaves the folder's changes pending (the power stays on), until cleared.
  void failFolderFlushes(bool fail) { failFolderFlushes_ = fail; }
  std::string status() const;

 private:
  struct Node {
    base::UniqueFd handle;  // O_PATH, never follows a final symbolic link
    ino_t inode = 0;
    std::uint64_t lookups = 0;
  };
  struct FolderReader;

  bool syncfsIgnored_ = false;

  FileSystem(Settings settings, base::UniqueFd root, base::UniqueFd lock, ino_t rootInode);

  Node* find(fuse_ino_t id);
  bool hidden(fuse_ino_t parent, const char* name) const;
  std::expected<fuse_entry_param, int> entry(fuse_ino_t parent, const char* name);
  std::expected<struct stat, int> attributes(const Node& node) const;
  void forget(fuse_ino_t id, std::uint64_t count);

  // Before a change: the durable state it may have to go back to.
  int trackFolder(const Node& folder);
  int trackInode(int handle);
  int trackNewInode(int folder, const char* name);
  Sequence nextOperation() const { return operations_ + 1; }
  void counted(const char* kind);
  void applyCut(std::optional<Sequence> keep);

  // The requests (C callbacks forward here).
  void lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
  void getattr(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi);
  void setattr(fuse_req_t req, fuse_ino_t id, struct stat* wanted, int toSet, fuse_file_info* fi);
  void readlink(fuse_req_t req, fuse_ino_t id);
  void makeNode(fuse_req_t req, fuse_ino_t parent, const char* name, const char* kind, mode_t mode, dev_t device,
                const char* linkTarget);
  void link(fuse_req_t req, fuse_ino_t id, fuse_ino_t parent, const char* name);
  void unlink(fuse_req_t req, fuse_ino_t parent, const char* name);
  void rmdir(fuse_req_t req, fuse_ino_t parent, const char* name);
  void rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
              unsigned flags);
  void create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi);
  void open(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi);
  void read(fuse_req_t req, fuse_ino_t id, size_t size, off_t offset, fuse_file_info* fi);
  void write(fuse_req_t req, fuse_ino_t id, const char* data, size_t size, off_t offset, fuse_file_info* fi);
  void release(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi);
  void fsync(fuse_req_t req, fuse_ino_t id, int dataOnly, fuse_file_info* fi);
  void fallocate(fuse_req_t req, fuse_ino_t id, int mode, off_t offset, off_t length, fuse_file_info* fi);
  void opendir(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi);
  void readdir(fuse_req_t req, fuse_ino_t id, size_t size, off_t offset, fuse_file_info* fi);
  void releasedir(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi);
  void fsyncdir(fuse_req_t req, fuse_ino_t id, int dataOnly, fuse_file_info* fi);
  void statfs(fuse_req_t req, fuse_ino_t id);

  Settings settings_;
  base::UniqueFd root_;
  base::UniqueFd lock_;
  ino_t rootInode_;
  std::unordered_map<fuse_ino_t, Node> nodes_;
  std::unordered_map<ino_t, fuse_ino_t> idsByInode_;
  fuse_ino_t nextId_ = 3;  // 1 is the root, 2 the control file
  Journal journal_;
  Stash stash_;

  bool powered_ = true;
  bool failFolderFlushes_ = false;
  bool locked_ = true;
  std::optional<Sequence> armedAt_;
  std::optional<Sequence> armedKeep_;
  Sequence operations_ = 0;
  std::uint64_t cuts_ = 0;
  std::unordered_map<std::string, std::uint64_t> counts_;
  std::vector<std::string> problems_;

  friend struct Callbacks;
};

}  // namespace crashfs
