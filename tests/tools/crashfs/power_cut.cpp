/*
 * Applies a journal cut to the backing folder in three passes: every changed folder is emptied
 * into the stash, then each folder's durable entries are brought back from the stash by inode, and
 * finally each changed inode gets its surviving content and attributes. Emptying every folder
 * first means an entry that moved between folders is in the stash, whichever folder it was in.
 * Problems are collected in the outcome rather than stopping the cut. Clearing the stash at the
 * end deletes whatever no durable entry took back.
 */
#include "tests/tools/crashfs/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace crashfs {

namespace {

std::string describe(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// A path through /proc/self/fd lets calls that take only a path act on the inode behind the
// descriptor rather than on a name.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Every entry of the folder moves to the stash, so that the surviving ones can
// be put back whichever folder they are in now.
void emptyIntoStash(int folder, bool isRoot, Stash& stash, CutOutcome& outcome) {
  // A fresh descriptor for "." is opened because fdopendir takes ownership of it and closedir
  // closes it, while the caller keeps `folder`.
  base::UniqueFd reader(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = reader.valid() ? ::fdopendir(reader.release()) : nullptr;
  if (!listing) {
    outcome.problems.push_back(describe("cannot list a changed folder", errno));
    return;
  }
  // Names are gathered before anything moves, so the listing is never read while entries leave the
  // folder.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // The root's own stash folder is skipped, or the stash would be moved into itself.
    if (name == "." || name == ".." || (isRoot && name == kStashName)) continue;
    names.push_back(name);
  }
  ::closedir(listing);
  for (const auto& name : names) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW gives a symbolic link's own inode, so the link itself is stashed; a name
    // gone since the listing is skipped.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (int error = stash.moveIn(folder, name, status.st_ino, S_ISDIR(status.st_mode)))
      outcome.problems.push_back(describe("cannot set aside " + name, error));
  }
}

void restoreInode(const InodeHistory& history, std::optional<Sequence> keep, CutOutcome& outcome) {
  const int handle = history.handle.get();
  struct stat status {};
  // AT_EMPTY_PATH stats the handle itself; an inode that cannot be statted is left as it is.
  if (::fstatat(handle, "", &status, AT_EMPTY_PATH) != 0) return;
  if (history.regular) {
    const std::string content = survivingContent(history, keep);
    base::UniqueFd file(::open(procPath(handle).c_str(), O_WRONLY | O_CLOEXEC));
    // The file is truncated to zero and rewritten whole; pwrite is looped because it may write
    // fewer bytes than asked.
    bool written = file.valid() && ::ftruncate(file.get(), 0) == 0;
    for (std::size_t done = 0; written && done < content.size();) {
      const ssize_t count = ::pwrite(file.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
      written = count > 0;
      if (written) done += static_cast<std::size_t>(count);
    }
    if (!written) outcome.problems.push_back(describe("cannot restore the content of inode " + std::to_string(status.st_ino), errno));
  }
  const Attributes attributes = survivingAttributes(history, keep);
  ::fchownat(handle, "", attributes.uid, attributes.gid, AT_EMPTY_PATH);
  // chmod and utimensat on a /proc path follow a symbolic link, so a link only has its owner
  // restored.
  if (!S_ISLNK(status.st_mode)) {
    ::chmod(procPath(handle).c_str(), attributes.mode & 07777);
    const timespec times[2] = {attributes.atime, attributes.mtime};
    ::utimensat(AT_FDCWD, procPath(handle).c_str(), times, 0);
  }
}

}  // namespace

CutOutcome applyCut(Journal::Cut cut, Stash& stash, std::optional<Sequence> keep, ino_t rootInode) {
  CutOutcome outcome;
  // Every folder is emptied before any entry is put back: an entry moved from folder A to folder B
  // must already sit in the stash when A asks for it.
  for (auto& [inode, folder] : cut.folders) emptyIntoStash(folder.handle.get(), inode == rootInode, stash, outcome);
  for (auto& [inode, folder] : cut.folders) {
    for (const auto& [name, target] : folder.durableEntries) {
      if (int error = stash.placeAt(target.inode, target.folder, folder.handle.get(), name))
        outcome.problems.push_back(describe("cannot put back " + name + " (inode " + std::to_string(target.inode) + ")", error));
    }
  }
  // Inode contents and attributes come last, once every surviving name is in place again.
  for (const auto& [inode, history] : cut.inodes) restoreInode(history, keep, outcome);
  stash.clear();
  outcome.folders = cut.folders.size();
  outcome.inodes = cut.inodes.size();
  return outcome;
}

}  // namespace crashfs
