/*
 * Serves a FUSE low-level file system that passes every request on to a backing folder and
 * journals each change, so that a simulated power cut can put the folder back to what would have
 * been durable. The static Callbacks turn C requests into FileSystem methods and answer most of
 * them with EIO while the power is off. A changing request first captures the durable state of the
 * folder or inode it touches, then applies the change to the backing folder, records it in the
 * journal under a sequence from nextOperation, and finally counts it; counting can set off an
 * armed power-off. Removed files and folders go to a stash so a cut can bring them back, and
 * fsync, fsyncdir and syncfs mark changes durable. A control file at the root shows status text
 * when read and runs commands when written.
 */
#include "tests/tools/crashfs/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/tools/crashfs/control.h"
#include "tests/tools/crashfs/power_cut.h"

namespace crashfs {

namespace {

// The FUSE id the control file answers to: requests carrying it are handled before any node is
// looked up, and forget never drops it.
constexpr fuse_ino_t kControlId = 2;
// The control file's inode number as stat shows it: far above what the
// backing file system hands out.
constexpr ino_t kControlInode = 0x7ffffffffffffff0ULL;

// Reopening through this path turns an O_PATH handle into a real open file with fresh flags; open,
// create, setattr and trackInode reach inodes this way because nodes keep only path handles.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Everything but the inode, mode and link count is zero, including size, owner and times.
struct stat controlAttributes() {
  struct stat status {};
  status.st_ino = kControlInode;
  status.st_mode = S_IFREG | 0600;
  status.st_nlink = 1;
  return status;
}

// A snapshot of status() taken when the control file is opened: every read on that handle slices
// the same text, and release deletes it.
struct ControlHandle {
  std::string text;
};

// Any failure to open or list the name counts as not empty, and O_NOFOLLOW makes a symlink to a
// folder fail here too.
bool folderEmpty(int folder, const char* name) {
  base::UniqueFd reader(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // On success fdopendir owns the descriptor, so it is released from the UniqueFd and closedir
  // closes it.
  DIR* listing = reader.valid() ? ::fdopendir(reader.release()) : nullptr;
  if (!listing) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(listing);
  return empty;
}

// The system call the thread is blocked in (the first number of /proc/TID/syscall).
std::optional<long> currentSystemCall(pid_t thread) {
  // When the thread is not inside a system call the file starts with a word rather than a number,
  // so extraction fails and the result is nullopt; the same happens when the file cannot be read.
  std::ifstream file("/proc/" + std::to_string(thread) + "/syscall");
  long number = 0;
  if (!(file >> number)) return std::nullopt;
  return number;
}

}  // namespace

// Kept in fi->fh between opendir and releasedir. offset is the d_off of the last entry handed to
// the kernel, and pending is an entry already read from the listing that did not fit in a reply;
// readdir sends it first on the next call.
struct FileSystem::FolderReader {
  DIR* listing = nullptr;
  off_t offset = 0;
  dirent* pending = nullptr;  // read, not yet sent
  ~FolderReader() {
    if (listing) ::closedir(listing);
  }
};

// Opens the backing folder twice: an O_PATH handle that every *at call works from, and a read-only
// one for flock, which does not work on O_PATH descriptors. The non-blocking exclusive lock makes
// a second instance on the same folder fail at once instead of waiting.
std::expected<std::unique_ptr<FileSystem>, std::string> FileSystem::open(const Settings& settings) {
  base::UniqueFd root(::open(settings.backing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return std::unexpected("cannot open the backing folder " + settings.backing + ": " + std::strerror(errno));
  base::UniqueFd lock(::open(settings.backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
    return std::unexpected("the backing folder " + settings.backing + " is in use by another crash file system");
  struct stat status {};
  if (::fstat(root.get(), &status) != 0) return std::unexpected(std::string("cannot read the backing folder: ") + std::strerror(errno));
  // Whatever a file system that ended without a clean unmount kept aside.
  removeTree(root.get(), kStashName);
  return std::unique_ptr<FileSystem>(new FileSystem(settings, std::move(root), std::move(lock), status.st_ino));
}

// The root node gets its own duplicate of the root handle and one lookup; idsByInode_ maps backing
// inodes to FUSE ids so that every name of one inode shares one node.
FileSystem::FileSystem(Settings settings, base::UniqueFd root, base::UniqueFd lock, ino_t rootInode)
    : settings_(std::move(settings)),
      root_(std::move(root)),
      lock_(std::move(lock)),
      rootInode_(rootInode),
      stash_(root_.get()) {
  nodes_.emplace(FUSE_ROOT_ID, Node{base::UniqueFd(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0)), rootInode, 1});
  idsByInode_[rootInode] = FUSE_ROOT_ID;
  // Every operation kind starts at zero so that status() can use counts_.at without throwing for a
  // kind never counted.
  for (const char* kind : kOperationKinds) counts_[kind] = 0;
}

void FileSystem::notify(const std::string& line) const {
  // A negative notifyFd turns notification off.
  if (settings_.notifyFd < 0) return;
  const std::string text = line + "\n";
  // Never blocks the file system: an event nobody reads is lost.
  [[maybe_unused]] ssize_t ignored = ::write(settings_.notifyFd, text.data(), text.size());
}

// Gives nullptr for ids the kernel was never handed or that forget has dropped; callers answer
// ESTALE for those.
FileSystem::Node* FileSystem::find(fuse_ino_t id) {
  auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second;
}

bool FileSystem::hidden(fuse_ino_t parent, const char* name) const {
  // Only names directly in the root are hidden; the same names in a subfolder are ordinary.
  return parent == FUSE_ROOT_ID && (std::strcmp(name, kControlName) == 0 || std::strcmp(name, kStashName) == 0);
}

// Reads the inode through its O_PATH handle, without following a symlink, so the node's own
// attributes are returned whatever its names are now.
std::expected<struct stat, int> FileSystem::attributes(const Node& node) const {
  struct stat status {};
  if (::fstatat(node.handle.get(), "", &status, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  // A non-folder the stash holds shows one link fewer, so the stash's own name for it is not
  // counted; a file with one name left and a stashed copy shows st_nlink 1, not 2. The st_nlink >
  // 0 check keeps zero from wrapping.
  if (!S_ISDIR(status.st_mode) && stash_.holdsFile(status.st_ino) && status.st_nlink > 0) --status.st_nlink;
  return status;
}

// Resolves a name in a known folder to a node, reusing the node if its inode already has one; the
// lookup count is raised only after the attributes were read, so the count matches the entries
// actually handed to the kernel.
std::expected<fuse_entry_param, int> FileSystem::entry(fuse_ino_t parent, const char* name) {
  Node* folder = find(parent);
  if (!folder) return std::unexpected(ESTALE);
  struct stat status {};
  if (::fstatat(folder->handle.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  fuse_ino_t id = 0;
  // Hard links resolve to one node, and since the handle refers to the inode rather than a name,
  // the node stays valid across renames.
  if (auto known = idsByInode_.find(status.st_ino); known != idsByInode_.end()) {
    id = known->second;
  } else {
    base::UniqueFd handle(::openat(folder->handle.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.valid()) return std::unexpected(errno);
    // A new node starts with no lookups; the increment below gives it its first.
    id = nextId_++;
    nodes_.emplace(id, Node{std::move(handle), status.st_ino, 0});
    idsByInode_[status.st_ino] = id;
  }
  Node& node = nodes_.at(id);
  auto current = attributes(node);
  if (!current) return std::unexpected(current.error());
  ++node.lookups;
  fuse_entry_param result{};
  result.ino = id;
  result.attr = *current;
  // Nothing is cached in the kernel: after a cut every name and attribute is asked again.
  result.attr_timeout = 0;
  result.entry_timeout = 0;
  return result;
}

// Lowers a node's lookup count by what the kernel forgets and drops the node, with its inode
// mapping and handle, once nothing is left.
void FileSystem::forget(fuse_ino_t id, std::uint64_t count) {
  // The root and the control file are never dropped, whatever the kernel forgets.
  if (id == FUSE_ROOT_ID || id == kControlId) return;
  auto found = nodes_.find(id);
  if (found == nodes_.end()) return;
  // Clamped so that forgetting more than was looked up cannot wrap the unsigned count: with 3
  // lookups and a count of 5 the count becomes 0 and the node is erased.
  found->second.lookups -= std::min(count, found->second.lookups);
  if (found->second.lookups > 0) return;
  idsByInode_.erase(found->second.inode);
  nodes_.erase(found);
}

// Captures a folder's durable listing, name to inode and kind, the first time a change is about to
// touch it; later calls return 0 at once. It runs before the change is made, so the listing is the
// state a cut goes back to.
int FileSystem::trackFolder(const Node& folder) {
  if (journal_.tracksFolder(folder.inode)) return 0;
  FolderHistory history;
  // The journal keeps its own duplicate of the handle, so the folder stays reachable for a cut
  // even after forget drops the node.
  history.handle.reset(::fcntl(folder.handle.get(), F_DUPFD_CLOEXEC, 0));
  base::UniqueFd reader(::openat(folder.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = reader.valid() ? ::fdopendir(reader.release()) : nullptr;
  // errno can be zero here, so EIO stands in for a failure that set none.
  if (!history.handle.valid() || !listing) return errno ? errno : EIO;
  const bool isRoot = folder.inode == rootInode_;
  while (const dirent* item = ::readdir(listing)) {
    const std::string name = item->d_name;
    // The stash and the control file are never part of the root's durable listing, so a cut never
    // restores them as entries.
    if (name == "." || name == ".." || (isRoot && (name == kStashName || name == kControlName))) continue;
    struct stat status {};
    // A name that vanishes between readdir and fstatat is left out of the listing.
    if (::fstatat(folder.handle.get(), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
      history.durableEntries[name] = EntryTarget{status.st_ino, S_ISDIR(status.st_mode)};
  }
  ::closedir(listing);
  journal_.trackFolder(folder.inode, std::move(history));
  return 0;
}

// Captures an inode's durable attributes and, for a non-empty regular file, its whole content, the
// first time a change is about to touch it; later calls return 0 at once.
int FileSystem::trackInode(int handle) {
  struct stat status {};
  if (::fstatat(handle, "", &status, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (journal_.tracksInode(status.st_ino)) return 0;
  InodeHistory history;
  history.handle.reset(::fcntl(handle, F_DUPFD_CLOEXEC, 0));
  history.regular = S_ISREG(status.st_mode);
  history.durable = attributesOf(status);
  if (history.regular && status.st_size > 0) {
    // The O_PATH handle cannot be read from, so the file is reopened read-only through /proc.
    base::UniqueFd file(::open(procPath(handle).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return errno;
    history.durableContent.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    // Reads until the buffer is full or the file ends early; a file that shrank from 10 to 6 bytes
    // in between keeps 6 bytes after the resize below.
    while (done < history.durableContent.size()) {
      const ssize_t count = ::pread(file.get(), history.durableContent.data() + done,
                                    history.durableContent.size() - done, static_cast<off_t>(done));
      if (count < 0) return errno;
      if (count == 0) break;
      done += static_cast<std::size_t>(count);
    }
    history.durableContent.resize(done);
  }
  journal_.trackInode(status.st_ino, std::move(history));
  return 0;
}

// A new inode is durable empty, with the attributes it was made with: its
// creation and its entry are one journal transaction.
int FileSystem::trackNewInode(int folder, const char* name) {
  // Called just after the inode was made and before its entry is recorded, so its durable state is
  // the fresh one with no content.
  InodeHistory history;
  history.handle.reset(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!history.handle.valid() || ::fstat(history.handle.get(), &status) != 0) return errno;
  history.regular = S_ISREG(status.st_mode);
  history.durable = attributesOf(status);
  journal_.trackInode(status.st_ino, std::move(history));
  return 0;
}

// Called once a changing request has been applied and recorded, so an armed cut comes after that
// operation: with armedAt_ at 5, the fifth counted operation takes effect, then the power goes
// off, and its reply is still sent.
void FileSystem::counted(const char* kind) {
  ++operations_;
  // operator[] adds a kind not listed in kOperationKinds instead of failing.
  ++counts_[kind];
  if (armedAt_ && operations_ >= *armedAt_) {
    // keep is copied before disarm clears armedKeep_.
    const auto keep = armedKeep_;
    disarm();
    powerOff(keep);
  }
}

// The journal hands over what the cut must undo, the stash supplies what was removed, and each
// problem the cut meets is printed and kept so that status() can report how many there were.
void FileSystem::applyCut(std::optional<Sequence> keep) {
  CutOutcome outcome = crashfs::applyCut(journal_.takeCut(keep), stash_, keep, rootInode_);
  ++cuts_;
  for (auto& problem : outcome.problems) {
    std::fprintf(stderr, "crashfs: %s\n", problem.c_str());
    problems_.push_back(std::move(problem));
  }
}

int FileSystem::cut(std::optional<Sequence> keep) {
  // With the power off nothing has changed since the cut that turned it off.
  if (!powered_) return 0;
  applyCut(keep);
  notify("cut " + std::to_string(operations_));
  return 0;
}

// The cut happens while the lock is still held, so no other instance can touch the backing folder
// while it is being rolled back.
int FileSystem::powerOff(std::optional<Sequence> keep) {
  if (!powered_) return 0;
  applyCut(keep);
  powered_ = false;
  // From now on this file system leaves the backing folder alone, so a new
  // one may take it over (a remount).
  ::flock(lock_.get(), LOCK_UN);
  locked_ = false;
  notify("off " + std::to_string(operations_));
  return 0;
}

int FileSystem::powerOn() {
  // Powering on twice is harmless; the operation count carries on from where it stopped.
  if (powered_) return 0;
  // Fails with EBUSY when another instance took the backing folder while this one was off.
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) return EBUSY;
  locked_ = true;
  powered_ = true;
  return 0;
}

int FileSystem::arm(Sequence afterOperation, std::optional<Sequence> keep) {
  if (!powered_) return EIO;
  // The trigger must lie ahead: with 7 operations done, arming at 7 gives EINVAL and arming at 8
  // cuts right after the next counted operation.
  if (afterOperation <= operations_) return EINVAL;
  armedAt_ = afterOperation;
  armedKeep_ = keep;
  return 0;
}

void FileSystem::disarm() {
  armedAt_.reset();
  armedKeep_.reset();
}

// Makes every pending change durable; with nothing left to undo, whatever the stash keeps can go.
void FileSystem::flushEverything() {
  if (!powered_) return;
  journal_.flushEverything();
  stash_.clear();
}

// A clean unmount leaves nothing pending, so the next open has nothing stashed to clear.
void FileSystem::shutDown() { flushEverything(); }

int FileSystem::syncFileSystem(pid_t caller) {
  // sync(2) reaches every mounted file system, whoever calls it; other work on
  // the machine must not decide what survives a test's cut.
  if (currentSystemCall(caller) == SYS_sync) return 0;
  if (!powered_) return EIO;
  // Not forwarded: the call succeeds and keeps nothing, and is no operation.
  if (syncfsIgnored_) return 0;
  flushEverything();
  counted("syncfs");
  return 0;
}

// One "key value" line per item; this is the text the control file shows.
std::string FileSystem::status() const {
  auto optional = [](const std::optional<Sequence>& value) { return value ? std::to_string(*value) : std::string("none"); };
  std::string text;
  text += "power " + std::string(powered_ ? "on" : "off") + "\n";
  text += "operations " + std::to_string(operations_) + "\n";
  text += "armed " + optional(armedAt_) + "\n";
  text += "armed-keep " + optional(armedKeep_) + "\n";
  text += "cuts " + std::to_string(cuts_) + "\n";
  text += "pending-entry-operations " + std::to_string(journal_.pendingEntryOperations()) + "\n";
  text += "pending-inodes " + std::to_string(journal_.pendingInodes()) + "\n";
  text += "problems " + std::to_string(problems_.size()) + "\n";
  text += "device " + settings_.device + "\n";
  text += "backing " + settings_.backing + "\n";
  text += "pid " + std::to_string(::getpid()) + "\n";
  for (const char* kind : kOperationKinds) text += "count " + std::string(kind) + " " + std::to_string(counts_.at(kind)) + "\n";
  return text;
}

// ---- Requests ---------------------------------------------------------------

void FileSystem::lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  // The control file's lookup takes no node and no lookup count, so forget has nothing to drop for
  // it.
  if (parent == FUSE_ROOT_ID && std::strcmp(name, kControlName) == 0) {
    fuse_entry_param result{};
    result.ino = kControlId;
    result.attr = controlAttributes();
    fuse_reply_entry(req, &result);
    return;
  }
  // The stash is reported missing so nothing outside can reach it.
  if (hidden(parent, name)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  auto result = entry(parent, name);
  if (!result) {
    fuse_reply_err(req, result.error());
    return;
  }
  fuse_reply_entry(req, &*result);
}

void FileSystem::getattr(fuse_req_t req, fuse_ino_t id, fuse_file_info*) {
  if (id == kControlId) {
    const struct stat status = controlAttributes();
    fuse_reply_attr(req, &status, 0);
    return;
  }
  Node* node = find(id);
  // An unknown id becomes ESTALE without reading anything.
  auto status = node ? attributes(*node) : std::expected<struct stat, int>(std::unexpected(ESTALE));
  if (!status) {
    fuse_reply_err(req, status.error());
    return;
  }
  fuse_reply_attr(req, &*status, 0);
}

void FileSystem::setattr(fuse_req_t req, fuse_ino_t id, struct stat* wanted, int toSet, fuse_file_info* fi) {
  // The control file's attributes never change; it is answered with them as they are.
  if (id == kControlId) {  // a shell's ">" truncates the control file first
    const struct stat status = controlAttributes();
    fuse_reply_attr(req, &status, 0);
    return;
  }
  Node* node = find(id);
  if (!node) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // The durable state is captured before any part of the change, so a cut can undo even a part
  // that succeeds before a later one fails.
  if (int error = trackInode(node->handle.get())) {
    fuse_reply_err(req, error);
    return;
  }
  const int handle = node->handle.get();
  const std::string path = procPath(handle);
  // All parts of one setattr share a sequence and are counted once, under the kind of the first
  // part applied.
  const Sequence sequence = nextOperation();
  const char* kind = nullptr;
  int error = 0;
  auto record = [&](InodeChange change, const char* changeKind) {
    change.sequence = sequence;
    journal_.recordInode(node->inode, std::move(change));
    if (!kind) kind = changeKind;
  };
  if (toSet & FUSE_SET_ATTR_SIZE) {
    // Without an open handle, truncate goes through the /proc path, which follows to the node's
    // inode.
    if ((fi ? ::ftruncate(static_cast<int>(fi->fh), wanted->st_size) : ::truncate(path.c_str(), wanted->st_size)) != 0)
      error = errno;
    else
      record({.kind = InodeChange::Kind::Resize, .length = wanted->st_size}, "truncate");
  }
  if (!error && (toSet & FUSE_SET_ATTR_MODE)) {
    // chmod goes through the path because fchmod does not work on an O_PATH handle; only the
    // permission bits are applied, while the full mode is recorded.
    if (::chmod(path.c_str(), wanted->st_mode & 07777) != 0)
      error = errno;
    else
      record({.kind = InodeChange::Kind::Mode, .mode = wanted->st_mode}, "chmod");
  }
  if (!error && (toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    // -1 leaves that id unchanged, so a request to change only the group keeps the owner.
    const uid_t uid = (toSet & FUSE_SET_ATTR_UID) ? wanted->st_uid : static_cast<uid_t>(-1);
    const gid_t gid = (toSet & FUSE_SET_ATTR_GID) ? wanted->st_gid : static_cast<gid_t>(-1);
    if (::fchownat(handle, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
      error = errno;
    else
      record({.kind = InodeChange::Kind::Owner, .uid = uid, .gid = gid}, "chown");
  }
  if (!error && (toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_MTIME_NOW))) {
    // UTIME_OMIT leaves the time alone when the request does not set it.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (toSet & FUSE_SET_ATTR_ATIME_NOW)
      times[0].tv_nsec = UTIME_NOW;
    else if (toSet & FUSE_SET_ATTR_ATIME)
      times[0] = wanted->st_atim;
    if (toSet & FUSE_SET_ATTR_MTIME_NOW)
      times[1].tv_nsec = UTIME_NOW;
    else if (toSet & FUSE_SET_ATTR_MTIME)
      times[1] = wanted->st_mtim;
    struct stat after {};
    // The times are read back after setting them so that the recorded value is the one the file
    // now has.
    if (::utimensat(handle, "", times, AT_EMPTY_PATH) != 0 || ::fstatat(handle, "", &after, AT_EMPTY_PATH) != 0) {
      error = errno;
    } else {
      // "Now" is recorded as the time it became.
      InodeChange change{.kind = InodeChange::Kind::Times};
      if (times[0].tv_nsec != UTIME_OMIT) change.atime = after.st_atim;
      if (times[1].tv_nsec != UTIME_OMIT) change.mtime = after.st_mtim;
      record(std::move(change), "utimens");
    }
  }
  // Read even after a failure; a failed later part leaves earlier parts applied, recorded and
  // counted.
  auto status = attributes(*node);
  if (kind) counted(kind);
  if (error || !status)
    fuse_reply_err(req, error ? error : status.error());
  else
    fuse_reply_attr(req, &*status, 0);
}

void FileSystem::readlink(fuse_req_t req, fuse_ino_t id) {
  Node* node = find(id);
  if (!node) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // readlinkat does not add a terminator, so one byte is left for it.
  std::vector<char> target(PATH_MAX + 1);
  const ssize_t length = ::readlinkat(node->handle.get(), "", target.data(), target.size() - 1);
  if (length < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[static_cast<std::size_t>(length)] = '\0';
  fuse_reply_readlink(req, target.data());
}

// Makes a folder, symlink or other node for mkdir, symlink and mknod. The folder is tracked before
// the name exists, so its durable listing lacks the new name and a cut before a flush removes it.
void FileSystem::makeNode(fuse_req_t req, fuse_ino_t parent, const char* name, const char* kind, mode_t mode,
                          dev_t device, const char* linkTarget) {
  // Hidden names are refused with EPERM before the parent is even looked up.
  Node* folder = hidden(parent, name) ? nullptr : find(parent);
  if (!folder) {
    fuse_reply_err(req, hidden(parent, name) ? EPERM : ESTALE);
    return;
  }
  if (int error = trackFolder(*folder)) {
    fuse_reply_err(req, error);
    return;
  }
  const int at = folder->handle.get();
  int made = 0;
  if (S_ISDIR(mode))
    made = ::mkdirat(at, name, mode & 07777);
  else if (linkTarget)
    made = ::symlinkat(linkTarget, at, name);
  else
    made = ::mknodat(at, name, mode, device);
  if (made != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  const fuse_ctx* caller = fuse_req_ctx(req);
  ::fchownat(at, name, caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW);
  struct stat status {};
  if (int error = trackNewInode(at, name); error || ::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, error ? error : errno);
    return;
  }
  // The new name is one entry change under one sequence.
  journal_.recordEntries(nextOperation(), {{folder->inode, name, EntryTarget{status.st_ino, S_ISDIR(status.st_mode)}}});
  auto result = entry(parent, name);
  // Counted once the node exists, even when the entry cannot be read back.
  counted(kind);
  if (!result)
    fuse_reply_err(req, result.error());
  else
    fuse_reply_entry(req, &*result);
}

void FileSystem::link(fuse_req_t req, fuse_ino_t id, fuse_ino_t parent, const char* name) {
  Node* node = find(id);
  Node* folder = hidden(parent, name) ? nullptr : find(parent);
  if (!node || !folder) {
    fuse_reply_err(req, hidden(parent, name) ? EPERM : ESTALE);
    return;
  }
  if (int error = trackFolder(*folder)) {
    fuse_reply_err(req, error);
    return;
  }
  // AT_EMPTY_PATH links the inode behind the node's O_PATH handle, so the link follows the node
  // even if its old name has changed.
  if (::linkat(node->handle.get(), "", folder->handle.get(), name, AT_EMPTY_PATH) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // Folders cannot be hard linked, so the new entry is always recorded as a non-folder.
  journal_.recordEntries(nextOperation(), {{folder->inode, name, EntryTarget{node->inode, false}}});
  auto result = entry(parent, name);
  counted("link");
  if (!result)
    fuse_reply_err(req, result.error());
  else
    fuse_reply_entry(req, &*result);
}

void FileSystem::unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Node* folder = hidden(parent, name) ? nullptr : find(parent);
  if (!folder) {
    fuse_reply_err(req, hidden(parent, name) ? EPERM : ESTALE);
    return;
  }
  const int at = folder->handle.get();
  struct stat status {};
  if (::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // Folders are refused before anything is tracked or stashed.
  if (S_ISDIR(status.st_mode)) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  int error = trackFolder(*folder);
  // The stash keeps the file before the name goes, so a cut can restore it; the folder is tracked
  // before either step so its listing still has the name.
  if (!error) error = stash_.keepFile(at, name, status.st_ino);
  if (!error && ::unlinkat(at, name, 0) != 0) error = errno;
  if (error) {
    fuse_reply_err(req, error);
    return;
  }
  journal_.recordEntries(nextOperation(), {{folder->inode, name, std::nullopt}});
  counted("unlink");
  fuse_reply_err(req, 0);
}

void FileSystem::rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Node* folder = hidden(parent, name) ? nullptr : find(parent);
  if (!folder) {
    fuse_reply_err(req, hidden(parent, name) ? EPERM : ESTALE);
    return;
  }
  const int at = folder->handle.get();
  struct stat status {};
  if (::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // A non-folder gives ENOTDIR and a non-empty folder ENOTEMPTY, both before anything is tracked
  // or set aside.
  int error = !S_ISDIR(status.st_mode) ? ENOTDIR : !folderEmpty(at, name) ? ENOTEMPTY : 0;
  if (!error) error = trackFolder(*folder);
  // Set aside instead of removed: a cut may have to put the same folder back.
  if (!error) error = stash_.keepFolder(at, name, status.st_ino);
  if (error) {
    fuse_reply_err(req, error);
    return;
  }
  journal_.recordEntries(nextOperation(), {{folder->inode, name, std::nullopt}});
  counted("rmdir");
  fuse_reply_err(req, 0);
}

// Renames or exchanges a name, setting aside any inode that loses its name so a cut can bring it
// back, and records the entry changes as one operation.
void FileSystem::rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
                        unsigned flags) {
  // Only RENAME_NOREPLACE and RENAME_EXCHANGE are accepted; any other flag gives EINVAL.
  if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE | RENAME_EXCHANGE)) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  const bool refused = hidden(parent, name) || hidden(newParent, newName);
  Node* from = refused ? nullptr : find(parent);
  Node* to = refused ? nullptr : find(newParent);
  if (!from || !to) {
    fuse_reply_err(req, refused ? EPERM : ESTALE);
    return;
  }
  struct stat source {};
  struct stat target {};
  if (::fstatat(from->handle.get(), name, &source, AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // The target is only read when it exists; an exchange with a missing target fails in renameat2
  // before the target is used.
  const bool targetExists = ::fstatat(to->handle.get(), newName, &target, AT_SYMLINK_NOFOLLOW) == 0;
  int error = trackFolder(*from);
  if (!error) error = trackFolder(*to);
  if (error) {
    fuse_reply_err(req, error);
    return;
  }
  const EntryTarget moved{source.st_ino, S_ISDIR(source.st_mode)};
  std::vector<EntryEffect> effects;
  if (flags & RENAME_EXCHANGE) {
    if (::renameat2(from->handle.get(), name, to->handle.get(), newName, flags) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    // After an exchange each name points at the other's inode, recorded as two effects of one
    // operation.
    effects = {{from->inode, name, EntryTarget{target.st_ino, S_ISDIR(target.st_mode)}}, {to->inode, newName, moved}};
  } else {
    // The inode the rename takes a name from is kept for the cut first; the
    // checks rename would make come first so nothing is set aside for a rename
    // that fails.
    const bool replaces = targetExists && target.st_ino != source.st_ino && !(flags & RENAME_NOREPLACE);
    bool folderSetAside = false;
    // A folder can only replace an empty folder: a file source gives EISDIR and a non-empty target
    // ENOTEMPTY.
    if (replaces && S_ISDIR(target.st_mode)) {
      error = !S_ISDIR(source.st_mode) ? EISDIR : !folderEmpty(to->handle.get(), newName) ? ENOTEMPTY : 0;
      if (!error) error = stash_.keepFolder(to->handle.get(), newName, target.st_ino);
      folderSetAside = !error;
    } else if (replaces) {
      error = S_ISDIR(source.st_mode) ? ENOTDIR : stash_.keepFile(to->handle.get(), newName, target.st_ino);
    }
    if (!error && ::renameat2(from->handle.get(), name, to->handle.get(), newName, flags) != 0) {
      error = errno;
      // A folder set aside for a rename that then failed is put back under its name.
      if (folderSetAside) stash_.placeAt(target.st_ino, true, to->handle.get(), newName);
    }
    if (error) {
      fuse_reply_err(req, error);
      return;
    }
    // Renaming a name onto itself, or onto another name of the same inode, changes no entry and
    // records nothing, but is still counted.
    const bool sameName = from->inode == to->inode && std::strcmp(name, newName) == 0;
    const bool sameInode = targetExists && target.st_ino == source.st_ino;
    if (!sameName && !sameInode) effects = {{from->inode, name, std::nullopt}, {to->inode, newName, moved}};
  }
  if (!effects.empty()) journal_.recordEntries(nextOperation(), std::move(effects));
  counted("rename");
  fuse_reply_err(req, 0);
}

// Makes and opens a file, or opens the existing one when the name already exists.
void FileSystem::create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  Node* folder = hidden(parent, name) ? nullptr : find(parent);
  if (!folder) {
    fuse_reply_err(req, hidden(parent, name) ? EPERM : ESTALE);
    return;
  }
  const int at = folder->handle.get();
  struct stat existing {};
  if (::fstatat(at, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    // O_CREAT on a name that exists is an open.
    if (fi->flags & O_EXCL) {
      fuse_reply_err(req, EEXIST);
      return;
    }
    // entry counts one lookup that the reply hands to the kernel; every failure below gives it
    // back with forget.
    auto result = entry(parent, name);
    if (!result) {
      fuse_reply_err(req, result.error());
      return;
    }
    base::UniqueFd file(::open(procPath(nodes_.at(result->ino).handle.get()).c_str(),
                         (fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_DIRECT | O_TRUNC)) | O_CLOEXEC));
    if (!file.valid()) {
      const int error = errno;
      forget(result->ino, 1);
      fuse_reply_err(req, error);
      return;
    }
    // The kernel asks to create only names its lookup did not find; one made
    // in between still gets the truncation the caller asked for.
    if (fi->flags & O_TRUNC) {
      Node& node = nodes_.at(result->ino);
      int error = trackInode(node.handle.get());
      if (!error && ::ftruncate(file.get(), 0) != 0) error = errno;
      if (error) {
        forget(result->ino, 1);
        fuse_reply_err(req, error);
        return;
      }
      // The truncation is its own operation with its own sequence and count, after the durable
      // content was captured.
      journal_.recordInode(node.inode, {.kind = InodeChange::Kind::Resize, .sequence = nextOperation(), .length = 0});
      if (auto status = attributes(node)) result->attr = *status;
      counted("truncate");
    }
    fi->fh = static_cast<std::uint64_t>(file.release());
    fi->keep_cache = 0;
    // If the reply cannot be delivered, the kernel will never release the handle, so it is closed
    // here.
    if (fuse_reply_create(req, &*result, fi) != 0) ::close(static_cast<int>(fi->fh));
    return;
  }
  if (int error = trackFolder(*folder)) {
    fuse_reply_err(req, error);
    return;
  }
  // O_EXCL makes a file that appeared after the check above fail with EEXIST instead of being
  // opened; O_TRUNC is dropped because a new file is empty.
  const int flags = (fi->flags & ~(O_NOCTTY | O_NOFOLLOW | O_DIRECT | O_TRUNC)) | O_CREAT | O_EXCL | O_CLOEXEC;
  base::UniqueFd file(::openat(at, name, flags, mode & 07777));
  if (!file.valid()) {
    fuse_reply_err(req, errno);
    return;
  }
  const fuse_ctx* caller = fuse_req_ctx(req);
  ::fchownat(at, name, caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW);
  struct stat status {};
  // The inode is tracked as created before its entry is recorded.
  if (int error = trackNewInode(at, name); error || ::fstat(file.get(), &status) != 0) {
    fuse_reply_err(req, error ? error : errno);
    return;
  }
  journal_.recordEntries(nextOperation(), {{folder->inode, name, EntryTarget{status.st_ino, false}}});
  auto result = entry(parent, name);
  counted("create");
  if (!result) {
    fuse_reply_err(req, result.error());
    return;
  }
  fi->fh = static_cast<std::uint64_t>(file.release());
  fi->keep_cache = 0;
  if (fuse_reply_create(req, &*result, fi) != 0) ::close(static_cast<int>(fi->fh));
}

void FileSystem::open(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
  if (id == kControlId) {
    // direct_io sends every read here instead of through the page cache, so the text is served
    // even though the file's size shows as zero.
    fi->fh = reinterpret_cast<std::uint64_t>(new ControlHandle{status()});
    fi->direct_io = 1;
    fuse_reply_open(req, fi);
    return;
  }
  Node* node = find(id);
  if (!node) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // Truncation reaches us as a setattr (atomic O_TRUNC is not asked for).
  const int flags = (fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_DIRECT | O_TRUNC)) | O_CLOEXEC;
  // Reopening through /proc gives a real descriptor with the caller's access flags; creation flags
  // do not apply to an existing inode.
  const int file = ::open(procPath(node->handle.get()).c_str(), flags);
  if (file < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<std::uint64_t>(file);
  // Content cached before a cut must not be shown after it.
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) ::close(file);
}

void FileSystem::read(fuse_req_t req, fuse_ino_t id, size_t size, off_t offset, fuse_file_info* fi) {
  if (id == kControlId) {
    const std::string& text = reinterpret_cast<ControlHandle*>(fi->fh)->text;
    // An offset past the end sends nothing: with 100 bytes of text, an offset of 80 and a size of
    // 4096, 20 bytes are sent.
    const std::size_t from = std::min(text.size(), static_cast<std::size_t>(offset));
    fuse_reply_buf(req, text.data() + from, std::min(size, text.size() - from));
    return;
  }
  // The reply refers to the open descriptor at the offset, and libfuse reads the data from it.
  fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
  buffer.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  buffer.buf[0].fd = static_cast<int>(fi->fh);
  buffer.buf[0].pos = offset;
  fuse_reply_data(req, &buffer, FUSE_BUF_SPLICE_MOVE);
}

void FileSystem::write(fuse_req_t req, fuse_ino_t id, const char* data, size_t size, off_t offset, fuse_file_info* fi) {
  if (id == kControlId) {
    // The whole buffer counts as written when the commands succeed.
    const int error = runControlCommands(*this, std::string_view(data, size));
    if (error)
      fuse_reply_err(req, error);
    else
      fuse_reply_write(req, size);
    return;
  }
  Node* node = find(id);
  if (!node) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // The durable content is captured before the first write to it.
  if (int error = trackInode(node->handle.get())) {
    fuse_reply_err(req, error);
    return;
  }
  const int file = static_cast<int>(fi->fh);
  off_t at = offset;
  // On Linux, pwrite on an O_APPEND descriptor appends whatever offset it is given, so the offset
  // is taken from the current size to record where the data really lands.
  if (::fcntl(file, F_GETFL) & O_APPEND) {  // the data goes to the end, whatever the offset
    struct stat status {};
    if (::fstat(file, &status) == 0) at = status.st_size;
  }
  const ssize_t written = ::pwrite(file, data, size, at);
  if (written < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // Only the bytes actually written are recorded, so a short write is journaled as short.
  journal_.recordInode(node->inode, {.kind = InodeChange::Kind::Write,
                                     .sequence = nextOperation(),
                                     .offset = at,
                                     .bytes = std::string(data, static_cast<std::size_t>(written))});
  counted("write");
  fuse_reply_write(req, static_cast<size_t>(written));
}

void FileSystem::release(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
  // Only the control file's handles are heap objects; all others are descriptors.
  if (id == kControlId)
    delete reinterpret_cast<ControlHandle*>(fi->fh);
  else
    ::close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

void FileSystem::fsync(fuse_req_t req, fuse_ino_t id, int dataOnly, fuse_file_info*) {
  if (id == kControlId) {
    fuse_reply_err(req, 0);
    return;
  }
  Node* node = find(id);
  if (!node) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // Nothing is written to the disk: durability here is the journal's.
  journal_.inodeFlushed(node->inode, dataOnly != 0);
  counted(dataOnly ? "fdatasync" : "fsync");
  fuse_reply_err(req, 0);
}

void FileSystem::fallocate(fuse_req_t req, fuse_ino_t id, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  Node* node = find(id);
  // Only keep-size, punch-hole and zero-range are passed on; any other mode bit gives EOPNOTSUPP,
  // while an unknown node gives ESTALE first.
  if (!node || (mode & ~(FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE))) {
    fuse_reply_err(req, node ? EOPNOTSUPP : ESTALE);
    return;
  }
  if (int error = trackInode(node->handle.get())) {
    fuse_reply_err(req, error);
    return;
  }
  if (::fallocate(static_cast<int>(fi->fh), mode, offset, length) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  journal_.recordInode(node->inode, {.kind = InodeChange::Kind::Allocate,
                                     .sequence = nextOperation(),
                                     .offset = offset,
                                     .length = length,
                                     .allocateMode = mode});
  counted("fallocate");
  fuse_reply_err(req, 0);
}

void FileSystem::opendir(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
  Node* node = find(id);
  if (!node) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // Opening "." turns the O_PATH handle into a descriptor that can be listed.
  base::UniqueFd folder(::openat(node->handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = folder.valid() ? ::fdopendir(folder.get()) : nullptr;
  if (!listing) {
    fuse_reply_err(req, errno);
    return;
  }
  // Released only once fdopendir owns the descriptor, so a failure above still closes it.
  folder.release();
  auto* reader = new FolderReader{listing};
  fi->fh = reinterpret_cast<std::uint64_t>(reader);
  // If the reply fails the kernel will not release the handle, so the reader and its listing are
  // freed here.
  if (fuse_reply_open(req, fi) != 0) delete reader;
}

void FileSystem::readdir(fuse_req_t req, fuse_ino_t id, size_t size, off_t offset, fuse_file_info* fi) {
  auto* reader = reinterpret_cast<FolderReader*>(fi->fh);
  // The kernel asked for a position other than where this reader stopped, so the listing is moved
  // to that d_off and any held entry is dropped.
  if (offset != reader->offset) {
    ::seekdir(reader->listing, offset);
    reader->pending = nullptr;
    reader->offset = offset;
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  // Fills the reply with entries until one does not fit or the listing ends.
  for (;;) {
    dirent* item = reader->pending;
    if (!item) {
      errno = 0;
      item = ::readdir(reader->listing);
      if (!item) {
        // A read error is reported only when nothing has been gathered; otherwise the entries
        // gathered so far are sent.
        if (errno && used == 0) {
          fuse_reply_err(req, errno);
          return;
        }
        break;
      }
      reader->pending = item;
    }
    // Hidden entries are skipped, but the offset still moves past them.
    if (!hidden(id, item->d_name)) {
      struct stat status {};
      status.st_ino = item->d_ino;
      // Only the inode and the type bits are sent; DTTOIF turns d_type into mode bits.
      status.st_mode = static_cast<mode_t>(DTTOIF(item->d_type));
      const std::size_t length = fuse_add_direntry(req, buffer.data() + used, size - used, item->d_name, &status, item->d_off);
      // fuse_add_direntry returns the size it needed even when it did not fit; the entry stays
      // pending, so with 4096 bytes and 32-byte entries the 129th waits for the next call.
      if (length > size - used) break;  // sent with the next call
      used += length;
    }
    reader->pending = nullptr;
    reader->offset = item->d_off;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void FileSystem::releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  delete reinterpret_cast<FolderReader*>(fi->fh);
  fuse_reply_err(req, 0);
}

void FileSystem::fsyncdir(fuse_req_t req, fuse_ino_t id, int, fuse_file_info*) {
  Node* node = find(id);
  if (!node) {
    fuse_reply_err(req, ESTALE);
    return;
  }
  // Setting failFolderFlushes_ makes every fsyncdir fail with EIO.
  if (failFolderFlushes_) {  // a failed call is not counted
    fuse_reply_err(req, EIO);
    return;
  }
  // Makes the folder's pending entry changes durable and also its own inode's attributes.
  journal_.folderFlushed(node->inode, nextOperation());
  journal_.inodeFlushed(node->inode, false);
  // Whatever was set aside can only be needed by a change still pending.
  if (!journal_.entriesPending()) stash_.clear();
  counted("fsyncdir");
  fuse_reply_err(req, 0);
}

void FileSystem::statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs status {};
  // Reports the backing file system's numbers.
  if (::fstatvfs(root_.get(), &status) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &status);
}

// ---- The C callbacks ----------------------------------------------------------

struct Callbacks {
  // Casts the session's user data back to the FileSystem every request works on.
  static FileSystem& self(fuse_req_t req) { return *static_cast<FileSystem*>(fuse_req_userdata(req)); }
  // With the power off only the control file answers (and the root, so that
  // the mount point can still be found); everything else fails like a dead disk.
  static bool refused(fuse_req_t req, fuse_ino_t id = 0) {
    FileSystem& fs = self(req);
    if (fs.powered_ || id == kControlId || id == FUSE_ROOT_ID) return false;
    fuse_reply_err(req, EIO);
    return true;
  }
  // For requests that are refused with the power off whatever their id.
  static bool refusedAlways(fuse_req_t req) { return refused(req, 0); }

  static void init(void*, fuse_conn_info* connection) {
    // Every change reaches the daemon as it is made, one request per call where the kernel allows.
    connection->want &= ~(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE | FUSE_CAP_WRITEBACK_CACHE |
                          FUSE_CAP_ATOMIC_O_TRUNC | FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  }
  static void lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    // Looking up the control file works with the power off, so it can still be found to power on
    // again.
    const bool control = parent == FUSE_ROOT_ID && std::strcmp(name, kControlName) == 0;
    if (!control && refusedAlways(req)) return;
    self(req).lookup(req, parent, name);
  }
  static void forget(fuse_req_t req, fuse_ino_t id, uint64_t count) {
    // Never refused, so the kernel's lookup counts stay right while the power is off; forget gets
    // no reply but fuse_reply_none.
    self(req).forget(id, count);
    fuse_reply_none(req);
  }
  static void forgetMulti(fuse_req_t req, size_t count, fuse_forget_data* items) {
    for (size_t i = 0; i < count; ++i) self(req).forget(items[i].ino, items[i].nlookup);
    fuse_reply_none(req);
  }
  static void getattr(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
    // With the power off only the root and the control file give attributes.
    if (!refused(req, id)) self(req).getattr(req, id, fi);
  }
  static void setattr(fuse_req_t req, fuse_ino_t id, struct stat* attributes, int toSet, fuse_file_info* fi) {
    if (id == kControlId || !refusedAlways(req)) self(req).setattr(req, id, attributes, toSet, fi);
  }
  static void readlink(fuse_req_t req, fuse_ino_t id) {
    if (!refusedAlways(req)) self(req).readlink(req, id);
  }
  static void mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t device) {
    if (!refusedAlways(req)) self(req).makeNode(req, parent, name, "mknod", mode, device, nullptr);
  }
  static void mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    if (!refusedAlways(req)) self(req).makeNode(req, parent, name, "mkdir", mode | S_IFDIR, 0, nullptr);
  }
  static void symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
    if (!refusedAlways(req)) self(req).makeNode(req, parent, name, "symlink", S_IFLNK, 0, target);
  }
  static void unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (!refusedAlways(req)) self(req).unlink(req, parent, name);
  }
  static void rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    if (!refusedAlways(req)) self(req).rmdir(req, parent, name);
  }
  static void rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
                     unsigned flags) {
    if (!refusedAlways(req)) self(req).rename(req, parent, name, newParent, newName, flags);
  }
  static void link(fuse_req_t req, fuse_ino_t id, fuse_ino_t parent, const char* name) {
    if (!refusedAlways(req)) self(req).link(req, id, parent, name);
  }
  static void open(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
    if (id == kControlId || !refusedAlways(req)) self(req).open(req, id, fi);
  }
  static void read(fuse_req_t req, fuse_ino_t id, size_t size, off_t offset, fuse_file_info* fi) {
    if (id == kControlId || !refusedAlways(req)) self(req).read(req, id, size, offset, fi);
  }
  static void write(fuse_req_t req, fuse_ino_t id, const char* data, size_t size, off_t offset, fuse_file_info* fi) {
    if (id == kControlId || !refusedAlways(req)) self(req).write(req, id, data, size, offset, fi);
  }
  // The daemon holds no buffered data, so flush always succeeds, even with the power off.
  static void flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }
  // Never refused, so handles opened before a power-off are still freed.
  static void release(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) { self(req).release(req, id, fi); }
  static void fsync(fuse_req_t req, fuse_ino_t id, int dataOnly, fuse_file_info* fi) {
    if (id == kControlId || !refusedAlways(req)) self(req).fsync(req, id, dataOnly, fi);
  }
  static void opendir(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
    if (!refusedAlways(req)) self(req).opendir(req, id, fi);
  }
  static void readdir(fuse_req_t req, fuse_ino_t id, size_t size, off_t offset, fuse_file_info* fi) {
    if (!refusedAlways(req)) self(req).readdir(req, id, size, offset, fi);
  }
  // Never refused for the same reason as release.
  static void releasedir(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) { self(req).releasedir(req, id, fi); }
  static void fsyncdir(fuse_req_t req, fuse_ino_t id, int dataOnly, fuse_file_info* fi) {
    if (!refusedAlways(req)) self(req).fsyncdir(req, id, dataOnly, fi);
  }
  static void statfs(fuse_req_t req, fuse_ino_t id) {
    // Passing the id lets statfs on the root answer with the power off.
    if (!refused(req, id)) self(req).statfs(req, id);
  }
  static void create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    if (!refusedAlways(req)) self(req).create(req, parent, name, mode, fi);
  }
  static void fallocate(fuse_req_t req, fuse_ino_t id, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    if (!refusedAlways(req)) self(req).fallocate(req, id, mode, offset, length, fi);
  }

  // Builds the table handed to libfuse; operations not set here stay null.
  static fuse_lowlevel_ops make() {
    fuse_lowlevel_ops ops{};
    ops.init = init;
    ops.lookup = lookup;
    ops.forget = forget;
    ops.forget_multi = forgetMulti;
    ops.getattr = getattr;
    ops.setattr = setattr;
    ops.readlink = readlink;
    ops.mknod = mknod;
    ops.mkdir = mkdir;
    ops.symlink = symlink;
    ops.unlink = unlink;
    ops.rmdir = rmdir;
    ops.rename = rename;
    ops.link = link;
    ops.open = open;
    ops.read = read;
    ops.write = write;
    ops.flush = flush;
    ops.release = release;
    ops.fsync = fsync;
    ops.opendir = opendir;
    ops.readdir = readdir;
    ops.releasedir = releasedir;
    ops.fsyncdir = fsyncdir;
    ops.statfs = statfs;
    ops.create = create;
    ops.fallocate = fallocate;
    return ops;
  }
};

const fuse_lowlevel_ops& FileSystem::operations() {
  // Built once on the first call; every later call returns the same table.
  static const fuse_lowlevel_ops ops = Callbacks::make();
  return ops;
}

}  // namespace crashfs
