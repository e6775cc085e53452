#pragma once

// Keeps objects that lost their last name while that loss is not durable, so
// that a cut can put them back as the same inodes. It is a hidden folder in
// the backing folder's root (a rename or link must stay on one file system);
// it exists only while it holds something.

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

#include "base/unique_fd.h"

namespace crashfs {

inline constexpr const char* kStashName = ".crashfs-stash";

class Stash {
 public:
  explicit Stash(int backingRoot) : root_(backingRoot) {}

  // A file (or link, device, pipe) about to lose a name: one more name for it
  // here. Returns 0 or an errno value.
  int keepFile(int folder, const std::string& name, ino_t inode);
  // An empty folder about to be removed: moved here instead.
  int keepFolder(int folder, const std::string& name, ino_t inode);
  // Any entry, moved here (a file whose inode is here already just loses the name).
  int moveIn(int folder, const std::string& name, ino_t inode, bool isFolder);
  // Puts an object held here under `name`: a folder is moved, a file linked.
  int placeAt(ino_t inode, bool isFolder, int folder, const std::string& name);

  // Files held here have one name more than the mount shows.
  bool holdsFile(ino_t inode) const { return files_.contains(inode); }
  bool empty() const { return files_.empty() && folders_.empty(); }
  // Removes everything held and the folder itself.
  void clear();

 private:
  int open();
  static std::string fileName(ino_t inode) { return "f" + std::to_string(inode); }
  static std::string folderName(ino_t inode) { return "d" + std::to_string(inode); }

  int root_;
  base::UniqueFd folder_;
  std::set<ino_t> files_;
  std::set<ino_t> folders_;
};

// Removes `name` in `folder` and, for a folder, everything below it.
void removeTree(int folder, const std::string& name);

}  // namespace crashfs
