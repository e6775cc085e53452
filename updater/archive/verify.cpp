#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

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
  return cleanPath(name) == name && !name.starts_with('/') && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos && name != ".." && !name.starts_with("../");
}

std::string leafOf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

class Comparison {
 public:
  Comparison(const ZipReader& zip, std::string candidate)
      : zip_(zip), candidate_(std::move(candidate)), archived_(std::make_unique<char[]>(compareBufferSize)),
        staged_(std::make_unique<char[]>(compareBufferSize)) {}

  Result<> run() {
    for (std::uint64_t index = 0, count = zip_.entryCount(); index < count; ++index) {
      auto entry = zip_.entry(index);
      if (!entry) return std::unexpected(entry.error());
      if (auto compared = compareEntry(index, *entry); !compared) return compared;
    }
    return findExtras();
  }

 private:
  // The staged bundle's root, opened once it is first needed, never through a link.
  Result<FolderCursor*> folders() {
    if (!folders_) {
      Fd root(::open(candidate_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!root) return std::unexpected(systemError("lstat", candidate_, errno));
      root_ = std::move(root);
      folders_.emplace(root_.get(), candidate_);
    }
    return &*folders_;
  }

  Result<> compareEntry(std::uint64_t index, const EntryInfo& entry) {
    if (entry.name.starts_with(resourceForkPrefix) || entry.kind == EntryKind::directory) return {};
    if (!entry.name.starts_with(applicationPrefix)) return fail(ErrorCode::notOurPackage);
    std::string relative = entry.name.substr(applicationPrefix.size());
    if (!safeRelativeName(relative)) return fail(ErrorCode::unsafeStagedName);
    if (!names_.insert(relative).second) return fail(ErrorCode::repeatedFile);

    const std::string staged = candidate_ + "/" + relative;
    auto cursor = folders();
    if (!cursor) return std::unexpected(cursor.error());
    auto folder = (*cursor)->open(parentPath(relative), false);
    if (!folder) return std::unexpected(systemError("lstat", staged, folder.error().code));
    const std::string leaf = leafOf(relative);
    struct stat status;
    if (::fstatat(*folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(systemError("lstat", staged, errno));

    auto reader = zip_.openEntryForComparison(index, entry.name);
    if (!reader) return std::unexpected(reader.error());
    if (entry.kind == EntryKind::link) return compareLink(*reader, *folder, leaf);

    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != entry.size ||
        (entry.permissions & 0111) != (status.st_mode & 0111))
      return fail(ErrorCode::stagedFileChanged);
    Fd file(::openat(*folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::unexpected(systemError("open", staged, errno));
    const bool same = sameContent(*reader, entry.size, file.get(), archived_.get(), staged_.get());
    reader->close();
    if (!same) return fail(ErrorCode::stagedContentChanged);
    return {};
  }

  Result<> compareLink(EntryReader& reader, int folder, const std::string& leaf) {
    auto text = readLinkText(reader);
    reader.close();
    if (!text) return fail(ErrorCode::stagedLinkChanged);
    std::string staged(maxLinkText + 1, '\0');
    const ssize_t length = ::readlinkat(folder, leaf.c_str(), staged.data(), staged.size());
    if (length < 0 || static_cast<size_t>(length) > maxLinkText) return fail(ErrorCode::stagedLinkChanged);
    staged.resize(static_cast<size_t>(length));
    if (staged != *text) return fail(ErrorCode::stagedLinkChanged);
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
        } else if (!names_.contains(relative)) {
          return fail(ErrorCode::extraStagedFile);
        }
      }
    }
    return {};
  }

  const ZipReader& zip_;
  std::string candidate_;
  std::unique_ptr<char[]> archived_;
  std::unique_ptr<char[]> staged_;
  Fd root_;
  std::optional<FolderCursor> folders_;
  std::unordered_set<std::string> names_;
};

}  // namespace

Result<> verifyCandidateArchive(const std::string& archivePath, const std::string& candidate) {
  auto zip = ZipReader::open(archivePath);
  if (!zip) return std::unexpected(zip.error());
  return Comparison(*zip, candidate).run();
}

}  // namespace updater
