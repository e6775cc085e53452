#pragma once

// What is durable and what a power cut drops. The file system records every
// change here before it makes it in the backing folder; a flush (fsync of a
// file, fsync of a folder, syncfs) makes changes durable; a cut hands back
// what the backing folder must be turned back into.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace crashfs {

// Operations are numbered from 1 in the order they were made.
using Sequence = std::uint64_t;

// What a name in a folder refers to.
struct EntryTarget {
  ino_t inode = 0;
  bool folder = false;
  bool operator==(const EntryTarget&) const = default;
};
using EntryMap = std::map<std::string, EntryTarget>;

// One name in one folder after an operation: it refers to `target`, or it is gone.
struct EntryEffect {
  ino_t folder = 0;
  std::string name;
  std::optional<EntryTarget> target;
};

// The attributes a cut restores besides the content.
struct Attributes {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec atime{};
  timespec mtime{};
};
Attributes attributesOf(const struct stat& status);

// One change to an inode's content or attributes.
struct InodeChange {
  enum class Kind { Write, Resize, Allocate, Mode, Owner, Times };
  Kind kind = Kind::Write;
  Sequence sequence = 0;
  off_t offset = 0;
  off_t length = 0;  // Resize: the new size; Allocate: the length of the range
  int allocateMode = 0;
  std::string bytes{};  // Write
  mode_t mode = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  timespec atime{0, UTIME_OMIT};
  timespec mtime{0, UTIME_OMIT};
  bool touchesData() const { return kind == Kind::Write || kind == Kind::Resize || kind == Kind::Allocate; }
};

// An inode changed since it was last flushed: its durable state and the changes since.
struct InodeHistory {
  base::UniqueFd handle;  // O_PATH; reaches the inode for the restore whatever its names are by then
  bool regular = false;
  std::string durableContent;
  Attributes durable;
  std::vector<InodeChange> changes;
};

// The content and attributes that survive a cut: the durable ones, then the
// changes numbered up to `keep`, in order.
std::string survivingContent(const InodeHistory& history, std::optional<Sequence> keep);
Attributes survivingAttributes(const InodeHistory& history, std::optional<Sequence> keep);

// A folder whose entries changed since it was last flushed.
struct FolderHistory {
  base::UniqueFd handle;  // O_PATH
  EntryMap durableEntries;
  Sequence flushedAt = 0;
  std::deque<Sequence> pending;  // the entry operations that touch it, oldest first
};

class Journal {
 public:
  // Folders. A folder is tracked (with its entries as they are, which are
  // durable) before its first change since its last flush.
  bool tracksFolder(ino_t folder) const { return folders_.contains(folder); }
  void trackFolder(ino_t folder, FolderHistory history);
  // One operation on names: one or two folders (a rename between folders
  // touches both and becomes durable only as a whole).
  void recordEntries(Sequence sequence, std::vector<EntryEffect> effects);
  void folderFlushed(ino_t folder, Sequence sequence);

  // Inodes. An inode is tracked (with its durable content and attributes)
  // before its first change since its last flush, or at its creation.
  bool tracksInode(ino_t inode) const { return inodes_.contains(inode); }
  void trackInode(ino_t inode, InodeHistory history);
  void recordInode(ino_t inode, InodeChange change);
  // fsync makes everything about the inode durable; fdatasync its content and size.
  void inodeFlushed(ino_t inode, bool contentOnly);

  void flushEverything();
  bool entriesPending() const { return !operations_.empty(); }
  std::size_t pendingEntryOperations() const { return operations_.size(); }
  std::size_t pendingInodes() const { return inodes_.size(); }

  // What a cut leaves to restore: every folder whose entries differ from the
  // surviving ones (with those entries), every inode whose content or
  // attributes may. Operations numbered up to `keep` survive besides the
  // durable ones. The journal is empty afterwards.
  struct Cut {
    std::map<ino_t, FolderHistory> folders;
    std::map<ino_t, InodeHistory> inodes;
  };
  Cut takeCut(std::optional<Sequence> keep);

 private:
  struct EntryOperation {
    std::vector<EntryEffect> effects;
    std::vector<ino_t> folders;
  };
  void settle(std::optional<Sequence> keep);

  std::map<ino_t, FolderHistory> folders_;
  std::map<ino_t, InodeHistory> inodes_;
  std::map<Sequence, EntryOperation> operations_;
};

}  // namespace crashfs
