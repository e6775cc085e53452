/*
 * Keeps inodes in a hidden folder in the backing root, each named by its inode with an "f" or "d"
 * prefix, so that placeAt can later bring back the very same inode. A file is kept either by one
 * more hard link (keepFile) or by moving its name in (moveIn), while a folder is always moved in
 * by rename. files_ and folders_ record what the folder holds. open creates and opens the folder
 * on first use, and clear drops the descriptor and both sets and then deletes the whole folder
 * tree.
 */
#include "tests/tools/crashfs/stash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace crashfs {

int Stash::open() {
  if (folder_.valid()) return 0;
  // EEXIST is accepted, so a stash folder already present is reused.
  if (::mkdirat(root_, kStashName, 0700) != 0 && errno != EEXIST) return errno;
  folder_.reset(::openat(root_, kStashName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder_.valid() ? 0 : errno;
}

int Stash::keepFile(int folder, const std::string& name, ino_t inode) {
  // A file already held keeps its single stash name; keeping the same inode again does nothing.
  if (files_.contains(inode)) return 0;
  if (int error = open()) return error;
  // A stash name already present for this inode counts as kept.
  if (::linkat(folder, name.c_str(), folder_.get(), fileName(inode).c_str(), 0) != 0 && errno != EEXIST) return errno;
  files_.insert(inode);
  return 0;
}

int Stash::keepFolder(int folder, const std::string& name, ino_t inode) {
  if (int error = open()) return error;
  if (::renameat(folder, name.c_str(), folder_.get(), folderName(inode).c_str()) != 0) return errno;
  folders_.insert(inode);
  return 0;
}

int Stash::moveIn(int folder, const std::string& name, ino_t inode, bool isFolder) {
  if (isFolder) return keepFolder(folder, name, inode);
  // The stash name already keeps this inode, so the folder's name is only removed.
  if (files_.contains(inode)) return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
  if (int error = open()) return error;
  if (::renameat(folder, name.c_str(), folder_.get(), fileName(inode).c_str()) != 0) return errno;
  files_.insert(inode);
  return 0;
}

int Stash::placeAt(ino_t inode, bool isFolder, int folder, const std::string& name) {
  if (isFolder) {
    // A placed folder leaves the stash, so each can be placed once; a file is linked and stays
    // held, so one inode can get several names back.
    if (!folders_.contains(inode)) return ENOENT;
    if (::renameat(folder_.get(), folderName(inode).c_str(), folder, name.c_str()) != 0) return errno;
    folders_.erase(inode);
    return 0;
  }
  if (!files_.contains(inode)) return ENOENT;
  return ::linkat(folder_.get(), fileName(inode).c_str(), folder, name.c_str(), 0) == 0 ? 0 : errno;
}

void Stash::clear() {
  folder_.reset();
  files_.clear();
  folders_.clear();
  // Removing by name through root_ deletes both tracked and untracked leftovers.
  removeTree(root_, kStashName);
}

void removeTree(int folder, const std::string& name) {
  // unlinkat removes any non-folder; for a folder it fails, and the contents are removed first.
  // ENOENT means there is nothing to remove.
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
  base::UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inner.valid()) return;
  std::vector<std::string> names;
  // The listing gets a dup so that closedir leaves `inner` open for removing the entries.
  if (DIR* listing = ::fdopendir(::dup(inner.get()))) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string entryName = entry->d_name;
      if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    ::closedir(listing);
  }
  for (const auto& entryName : names) removeTree(inner.get(), entryName);
  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

}  // namespace crashfs
