/*
 * Replays and settles what the journal holds. An inode's surviving content or attributes are
 * rebuilt from its durable state by applying, in recorded order, the changes that survive a given
 * `keep`. Entry operations are stored by sequence in `operations_`, and each sequence is also
 * queued in the `pending` deque of every folder it touches. `settle` moves an operation's effects
 * into the durable entries once it counts as flushed and heads each of those queues. `takeCut`
 * settles, hands over the folder and inode histories that remain, and leaves the journal empty.
 */
#include "tests/tools/crashfs/journal.h"

#include <fcntl.h>
#include <linux/falloc.h>

#include <algorithm>

namespace crashfs {

Attributes attributesOf(const struct stat& status) {
  return {status.st_mode, status.st_uid, status.st_gid, status.st_atim, status.st_mtim};
}

namespace {

// Without `keep`, no change survives and only the durable state remains. With `keep` 5, changes
// numbered 1 to 5 survive.
bool survives(const InodeChange& change, std::optional<Sequence> keep) {
  return keep && change.sequence <= *keep;
}

void applyData(std::string& content, const InodeChange& change) {
  auto end = [&](off_t offset, off_t length) { return static_cast<std::size_t>(offset + length); };
  switch (change.kind) {
    case InodeChange::Kind::Write:
      // A write past the end first pads the content with zero bytes. For example, 4 bytes of
      // content and a 3-byte write at offset 6 grow it to 9 bytes, with bytes 4 and 5 zero.
      if (content.size() < end(change.offset, static_cast<off_t>(change.bytes.size())))
        content.resize(end(change.offset, static_cast<off_t>(change.bytes.size())), '\0');
      std::copy(change.bytes.begin(), change.bytes.end(), content.begin() + change.offset);
      break;
    case InodeChange::Kind::Resize:
      content.resize(static_cast<std::size_t>(change.length), '\0');
      break;
    case InodeChange::Kind::Allocate: {
      // Without FALLOC_FL_KEEP_SIZE the range may grow the content. Zeroing is clipped to the
      // current size: with 10 bytes, offset 8 and length 5 under KEEP_SIZE, only bytes 8 and 9 are
      // zeroed.
      const bool keepSize = change.allocateMode & FALLOC_FL_KEEP_SIZE;
      if (!keepSize && content.size() < end(change.offset, change.length))
        content.resize(end(change.offset, change.length), '\0');
      if (change.allocateMode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) {
        const std::size_t from = std::min(content.size(), static_cast<std::size_t>(change.offset));
        const std::size_t to = std::min(content.size(), end(change.offset, change.length));
        std::fill(content.begin() + from, content.begin() + to, '\0');
      }
      break;
    }
    default:
      break;
  }
}

void applyAttributes(Attributes& attributes, const InodeChange& change) {
  switch (change.kind) {
    case InodeChange::Kind::Mode:
      // Only the permission bits come from the change; the file-type bits of the stored mode stay.
      attributes.mode = (attributes.mode & S_IFMT) | (change.mode & 07777);
      break;
    case InodeChange::Kind::Owner:
      // An id of -1 leaves that owner unchanged, as in chown(2).
      if (change.uid != static_cast<uid_t>(-1)) attributes.uid = change.uid;
      if (change.gid != static_cast<gid_t>(-1)) attributes.gid = change.gid;
      break;
    case InodeChange::Kind::Times:
      // A time whose tv_nsec is UTIME_OMIT leaves that time as it was.
      if (change.atime.tv_nsec != UTIME_OMIT) attributes.atime = change.atime;
      if (change.mtime.tv_nsec != UTIME_OMIT) attributes.mtime = change.mtime;
      break;
    default:
      break;
  }
}

}  // namespace

std::string survivingContent(const InodeHistory& history, std::optional<Sequence> keep) {
  std::string content = history.durableContent;
  for (const auto& change : history.changes)
    if (change.touchesData() && survives(change, keep)) applyData(content, change);
  return content;
}

Attributes survivingAttributes(const InodeHistory& history, std::optional<Sequence> keep) {
  Attributes attributes = history.durable;
  for (const auto& change : history.changes)
    if (!change.touchesData() && survives(change, keep)) applyAttributes(attributes, change);
  return attributes;
}

// Any earlier history for the same folder is replaced.
void Journal::trackFolder(ino_t folder, FolderHistory history) { folders_.insert_or_assign(folder, std::move(history)); }

// Each folder is counted once, so a rename inside one folder queues its sequence there only once.
// `folders_.at` throws unless every folder was tracked first.
void Journal::recordEntries(Sequence sequence, std::vector<EntryEffect> effects) {
  EntryOperation operation;
  for (const auto& effect : effects)
    if (std::find(operation.folders.begin(), operation.folders.end(), effect.folder) == operation.folders.end())
      operation.folders.push_back(effect.folder);
  for (ino_t folder : operation.folders) folders_.at(folder).pending.push_back(sequence);
  operation.effects = std::move(effects);
  operations_.emplace(sequence, std::move(operation));
}

void Journal::folderFlushed(ino_t folder, Sequence sequence) {
  auto found = folders_.find(folder);
  if (found == folders_.end()) return;
  // `settle` then moves every operation numbered strictly below this sequence that heads its
  // folders' queues. For example, with 4 and 7 pending and a flush at 8, both move.
  found->second.flushedAt = sequence;
  settle(std::nullopt);
}

// An operation survives when each folder it touches was flushed after it (or
// it is numbered up to `keep`) and every earlier operation on those folders
// survives: a folder's entries become durable in the order they changed, and
// a rename between two folders in both or in neither.
void Journal::settle(std::optional<Sequence> keep) {
  // Passes repeat until one settles nothing, so an operation that becomes eligible only after
  // another settles is not left behind.
  for (bool progress = true; progress;) {
    progress = false;
    for (auto it = operations_.begin(); it != operations_.end();) {
      const Sequence sequence = it->first;
      const EntryOperation& operation = it->second;
      // With `keep`, operations numbered up to it count as flushed whatever their folders' flushes
      // say.
      const bool flushed = (keep && sequence <= *keep) ||
                           std::all_of(operation.folders.begin(), operation.folders.end(),
                                       [&](ino_t folder) { return folders_.at(folder).flushedAt > sequence; });
      // Requiring the head of every queue keeps each folder's entries in sequence order. A
      // two-folder rename therefore waits until it leads on both sides.
      const bool oldest = std::all_of(operation.folders.begin(), operation.folders.end(),
                                      [&](ino_t folder) { return folders_.at(folder).pending.front() == sequence; });
      if (!flushed || !oldest) {
        ++it;
        continue;
      }
      // An effect with a target sets the name; one without erases it.
      for (const auto& effect : operation.effects) {
        auto& entries = folders_.at(effect.folder).durableEntries;
        if (effect.target)
          entries[effect.name] = *effect.target;
        else
          entries.erase(effect.name);
      }
      for (ino_t folder : operation.folders) folders_.at(folder).pending.pop_front();
      it = operations_.erase(it);
      progress = true;
    }
  }
  // A folder with nothing pending has its durable entries in place.
  std::erase_if(folders_, [](const auto& item) { return item.second.pending.empty(); });
}

void Journal::trackInode(ino_t inode, InodeHistory history) { inodes_.insert_or_assign(inode, std::move(history)); }

void Journal::recordInode(ino_t inode, InodeChange change) { inodes_.at(inode).changes.push_back(std::move(change)); }

void Journal::inodeFlushed(ino_t inode, bool contentOnly) {
  auto found = inodes_.find(inode);
  if (found == inodes_.end()) return;
  InodeHistory& history = found->second;
  // A full fsync makes the inode's current state durable, so its history goes. A data-only flush
  // folds data changes into `durableContent` and keeps attribute changes, dropping the history
  // once none remain.
  if (!contentOnly) {
    inodes_.erase(found);
    return;
  }
  for (const auto& change : history.changes)
    if (change.touchesData()) applyData(history.durableContent, change);
  std::erase_if(history.changes, [](const InodeChange& change) { return change.touchesData(); });
  if (history.changes.empty()) inodes_.erase(found);
}

void Journal::flushEverything() {
  operations_.clear();
  folders_.clear();
  inodes_.clear();
}

Journal::Cut Journal::takeCut(std::optional<Sequence> keep) {
  // Settling first puts surviving entry operations into `durableEntries`. The maps are cleared
  // after the move because moved-from maps are left in an unspecified state.
  settle(keep);
  Cut cut{std::move(folders_), std::move(inodes_)};
  flushEverything();
  return cut;
}

}  // namespace crashfs
