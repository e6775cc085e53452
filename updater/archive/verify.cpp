#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/path.h"
#include "updater/archive/digest.h"
#include "updater/archive/fs.h"
#include "updater/archive/names.h"
#include "updater/archive/paths.h"
#include "updater/archive/reader.h"
#include "updater/archive/zip.h"

namespace updater {
namespace {

using namespace archive;

constexpr size_t compareBufferSize = 256 * 1024;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry's data must be exactly its declared length (reading stops one byte
// past it) and equal the staged
// file's content byte for byte, with the file ending where the entry does. Both
// sides stream through one buffer each; the first difference ends the check.
bool sameContent(EntryReader& reader, std::uint64_t declared, int fd, char* archived, char* staged) {
  std::uint64_t remaining = declared + 1;
  std::uint64_t total = 0;
  while (remaining > 0) {
    auto n = reader.read(archived, std::min<std::uint64_t>(remaining, compareBufferSize));
    if (!n) return false;
    if (*n == 0) break;
    if (readFully(fd, staged, *n) != static_cast<long>(*n) || std::memcmp(archived, staged, *n) != 0) return false;
    total += *n;
    remaining -= *n;
  }
  if (total != declared) return false;
  // The staged file may not go on past the entry's end.
  return readFully(fd, staged, 1) == 0;
}

// R is the name below "Quintark.app/"; it must already be clean and stay
// inside, and hold no NUL (which would cut the path the system is given short).
bool safeRelativeName(const std::string& name) {
  return base::cleanPath(name) == name && !name.starts_with('/') && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos && name != ".." && !name.starts_with("../");
}

std::string leafOf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// The staged file's content streamed once through SHA-256, and its length;
// false when it cannot be read whole.
bool stagedDigest(int fd, char* buffer, std::uint64_t& length, Digest& digest) {
  StreamDigest sum;
  length = 0;
  while (true) {
    const long n = readFully(fd, buffer, compareBufferSize);
    if (n < 0) return false;
    if (n == 0) break;
    sum.update(buffer, static_cast<size_t>(n));
    length += static_cast<std::uint64_t>(n);
  }
  const auto finished = sum.finish();
  if (!finished) return false;
  digest = *finished;
  return true;
}

class Comparison {
 public:
  explicit Comparison(std::string candidate)
      : candidate_(std::move(candidate)), archived_(std::make_unique<char[]>(compareBufferSize)),
        staged_(std::make_unique<char[]>(compareBufferSize)) {}

  // Against the archive itself, read once.
  Result<> run(const ZipReader& zip) {
    for (std::uint64_t index = 0, count = zip.entryCount(); index < count; ++index) {
      auto entry = zip.entry(index);
      if (!entry) return std::unexpected(entry.error());
      if (auto compared = compareEntry(zip, index, *entry); !compared) return compared;
    }
    return findExtras();
  }

  // Against the extraction's record: the candidate alone is read.
  Result<> run(const ExtractedTree& extracted) {
    archivePath_ = extracted.archive;
    for (const ExtractedEntry& entry : extracted.entries) {
      if (auto compared = compareExtracted(entry); !compared) return compared;
    }
    return findExtras();
  }

 private:
  // The staged bundle's root, opened once it is first needed, never through a link.
  Result<FolderCursor*> folders() {
    if (!folders_) {
      base::UniqueFd root(::open(candidate_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!root) return std::unexpected(systemError("lstat", candidate_, errno));
      root_ = std::move(root);
      folders_.emplace(root_.get(), candidate_);
    }
    return &*folders_;
  }

  // Where a staged entry lies, examined without following a link.
  struct Staged {
    std::string path;
    int folder = -1;
    std::string leaf;
    struct stat status {};
  };

  // The name's checks shared by both comparisons, then the staged entry. A
  // name that outlives the comparison (the extraction's record) is kept as a
  // view; any other is copied once.
  Result<Staged> examine(std::string_view relative, bool lasting) {
    if (!safeRelativeName(std::string(relative))) return fail(ErrorCode::unsafeStagedName);
    if (names_.contains(relative)) return fail(ErrorCode::repeatedFile);
    names_.insert(lasting ? relative : std::string_view(ownedNames_.emplace_back(relative)));
    Staged staged;
    staged.path = candidate_ + "/";
    staged.path += relative;
    auto cursor = folders();
    if (!cursor) return std::unexpected(cursor.error());
    auto folder = (*cursor)->open(parentPath(std::string(relative)), false);
    if (!folder) return std::unexpected(systemError("lstat", staged.path, folder.error().code));
    staged.folder = *folder;
    staged.leaf = leafOf(std::string(relative));
    if (::fstatat(staged.folder, staged.leaf.c_str(), &staged.status, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(systemError("lstat", staged.path, errno));
    return staged;
  }

  static bool sameFileShape(const Staged& staged, std::uint64_t size, mode_t executeBits) {
    return S_ISREG(staged.status.st_mode) && static_cast<std::uint64_t>(staged.status.st_size) == size &&
           (executeBits & 0111) == (staged.status.st_mode & 0111);
  }

  Result<base::UniqueFd> openStaged(const Staged& staged) {
    base::UniqueFd file(::openat(staged.folder, staged.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::unexpected(systemError("open", staged.path, errno));
    return file;
  }

  Result<> compareEntry(const ZipReader& zip, std::uint64_t index, const EntryInfo& entry) {
    if (entry.name.starts_with(resourceForkPrefix) || entry.kind == EntryKind::directory) return {};
    if (!entry.name.starts_with(applicationPrefix)) return fail(ErrorCode::notOurPackage);
    auto staged = examine(std::string_view(entry.name).substr(applicationPrefix.size()), false);
    if (!staged) return std::unexpected(staged.error());

    auto reader = zip.openEntryForComparison(index, entry.name);
    if (!reader) return std::unexpected(reader.error());
    if (entry.kind == EntryKind::link) {
      auto text = readLinkText(*reader);
      reader->close();
      if (!text) return fail(ErrorCode::stagedLinkChanged);
      return compareLink(staged->folder, staged->leaf, *text);
    }

    if (!sameFileShape(*staged, entry.size, entry.permissions)) return fail(ErrorCode::stagedFileChanged);
    auto file = openStaged(*staged);
    if (!file) return std::unexpected(file.error());
    const bool same = sameContent(*reader, entry.size, file->get(), archived_.get(), staged_.get());
    reader->close();
    if (!same) return fail(ErrorCode::stagedContentChanged);
    return {};
  }

  Result<> compareExtracted(const ExtractedEntry& entry) {
    auto staged = examine(entry.relative, true);
    if (!staged) return std::unexpected(staged.error());
    if (entry.link) return compareLink(staged->folder, staged->leaf, entry.linkText);

    if (!sameFileShape(*staged, entry.size, entry.executeBits)) return fail(ErrorCode::stagedFileChanged);
    auto file = openStaged(*staged);
    if (!file) return std::unexpected(file.error());
    if (entry.archivedAt) {
      auto archive = archiveFile();
      if (!archive) return std::unexpected(archive.error());
      if (!sameAsArchived(*archive, *entry.archivedAt, entry.size, file->get()))
        return fail(ErrorCode::stagedContentChanged);
      return {};
    }
    // Read through the descriptor to its end: a file that grew after the
    // examination differs in length, one rewritten in place in its digest.
    std::uint64_t length = 0;
    Digest digest{};
    if (!stagedDigest(file->get(), staged_.get(), length, digest) || length != entry.size || digest != entry.digest)
      return fail(ErrorCode::stagedContentChanged);
    return {};
  }

  // The archive a record names, opened once when a stored file needs it.
  Result<int> archiveFile() {
    if (!archive_) {
      archive_ = base::UniqueFd(::open(archivePath_.c_str(), O_RDONLY | O_CLOEXEC));
      if (!archive_) return std::unexpected(systemError("open", archivePath_, errno));
    }
    return archive_.get();
  }

  // `length` bytes at `offset` in the archive against the staged file, which
  // must end where they do.
  bool sameAsArchived(int archive, std::uint64_t offset, std::uint64_t length, int fd) {
    while (length > 0) {
      const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(length, compareBufferSize));
      ssize_t n;
      do {
        n = ::pread(archive, archived_.get(), wanted, static_cast<off_t>(offset));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      const auto got = static_cast<size_t>(n);
      if (readFully(fd, staged_.get(), got) != static_cast<long>(got) ||
          std::memcmp(archived_.get(), staged_.get(), got) != 0)
        return false;
      offset += got;
      length -= got;
    }
    return readFully(fd, staged_.get(), 1) == 0;
  }

  Result<> compareLink(int folder, const std::string& leaf, const std::string& text) {
    std::string staged(maxLinkText + 1, '\0');
    const ssize_t length = ::readlinkat(folder, leaf.c_str(), staged.data(), staged.size());
    if (length < 0 || static_cast<size_t>(length) > maxLinkText) return fail(ErrorCode::stagedLinkChanged);
    staged.resize(static_cast<size_t>(length));
    if (staged != text) return fail(ErrorCode::stagedLinkChanged);
    return {};
  }

  // Nothing but folders may exist in the staged tree beyond what the archive named.
  Result<> findExtras() {
    auto cursor = folders();
    if (!cursor) return std::unexpected(cursor.error());
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
      const std::string folderName = std::move(pending.back());
      pending.pop_back();
      auto folder = (*cursor)->open(folderName, false);
      if (!folder) return std::unexpected(systemError("open", folder.error().path, folder.error().code));
      const std::string folderPath = (*cursor)->absolute(folderName);

      const int listing = ::dup(*folder);
      if (listing < 0) return std::unexpected(systemError("open", folderPath, errno));
      std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
      if (!dir) {
        ::close(listing);
        return std::unexpected(systemError("open", folderPath, errno));
      }
      ::rewinddir(dir.get());
      while (true) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
          if (errno != 0) return std::unexpected(systemError("readdir", folderPath, errno));
          break;
        }
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") continue;
        const std::string relative = folderName.empty() ? std::string(name) : folderName + "/" + std::string(name);
        bool isFolder = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
          struct stat status;
          if (::fstatat(*folder, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(systemError("lstat", (*cursor)->absolute(relative), errno));
          isFolder = S_ISDIR(status.st_mode);
        }
        if (isFolder) {
          pending.push_back(relative);
        } else if (!names_.contains(std::string_view(relative))) {
          return fail(ErrorCode::extraStagedFile);
        }
      }
    }
    return {};
  }

  std::string candidate_;
  std::unique_ptr<char[]> archived_;
  std::unique_ptr<char[]> staged_;
  base::UniqueFd root_;
  std::optional<FolderCursor> folders_;
  std::string archivePath_;
  base::UniqueFd archive_;
  std::unordered_set<std::string_view> names_;
  std::deque<std::string> ownedNames_;  // stable: names_ holds views of them
};

}  // namespace

Result<> verifyCandidateArchive(const std::string& archivePath, const std::string& candidate) {
  auto zip = ZipReader::open(archivePath);
  if (!zip) return std::unexpected(zip.error());
  return Comparison(candidate).run(*zip);
}

Result<> verifyCandidateExtracted(const ExtractedTree& extracted, const std::string& candidate) {
  return Comparison(candidate).run(extracted);
}

}  // namespace updater
