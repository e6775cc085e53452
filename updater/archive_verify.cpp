/*
 * Proves that a staged application bundle matches the archive's application entries. It walks the
 * archive's entries in order and checks each one against the file or link of the same name under
 * the candidate folder. Comparison opens the candidate root lazily, reaches every staged item
 * through a FolderCursor and records each name it has checked. It then walks the staged tree and
 * rejects any non-folder that the archive did not name. Files are matched first on type, size and
 * execute bits, then on the SHA-256 of the archived data against that of the bytes on disk; links
 * are matched on their text.
 */
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "updater/archive_fs.h"
#include "updater/archive_names.h"
#include "updater/archive_paths.h"
#include "updater/archive_reader.h"
#include "updater/archive_zip.h"

namespace updater {
namespace {

using namespace archive;

// Failure texts shown to the user; each one names only the kind of mismatch, never the file.
constexpr const char* notOurPackage = "Неверный пакет обновления";
constexpr const char* unsafeName = "Небезопасный путь";
constexpr const char* repeatedName = "Повтор файла";
constexpr const char* linkChanged = "Ссылка в подготовленном приложении изменена";
constexpr const char* fileChanged = "Подготовленный файл изменён";
constexpr const char* contentChanged = "Содержимое подготовленной версии изменено";
constexpr const char* extraFile = "В подготовленной версии появился посторонний файл";

// One buffer of this size serves both digests of a file, one after the other.
constexpr size_t hashBufferSize = 256 * 1024;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

using Digest = std::array<unsigned char, 32>;

// Any failing OpenSSL step clears ok_, which then stays false, so finish yields nothing rather
// than a digest of partial data; a failed context allocation is caught the same way.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(const char* data, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
  }
  std::optional<Digest> finish() {
    Digest digest{};
    unsigned int length = 0;
    // A length other than 32 would not fill Digest, so it counts as a failure.
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size())
      return std::nullopt;
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ok_ = false;
};

// Digest of an entry's data, which must be exactly its declared length: reading
// stops one byte past it, and the library's CRC check runs at the end.
std::optional<Digest> entryDigest(EntryReader& reader, std::uint64_t declared, char* buffer) {
  Sha256 sha;
  // With a declared size of 10, up to 11 bytes are requested; ending with 11 bytes, or with only
  // 9, makes total differ from declared and the digest is refused.
  std::uint64_t remaining = declared + 1;
  std::uint64_t total = 0;
  while (remaining > 0) {
    auto n = reader.read(buffer, std::min<std::uint64_t>(remaining, hashBufferSize));
    if (!n) return std::nullopt;
    if (*n == 0) break;
    sha.update(buffer, *n);
    total += *n;
    remaining -= *n;
  }
  if (total != declared) return std::nullopt;
  return sha.finish();
}

std::optional<Digest> fileDigest(int fd, char* buffer) {
  Sha256 sha;
  while (true) {
    // A negative value from readFully is a read error, and zero marks the end of the file.
    const long n = readFully(fd, buffer, hashBufferSize);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    sha.update(buffer, static_cast<size_t>(n));
  }
  return sha.finish();
}

// R is the name below "Quintark.app/"; it must already be clean and stay
// inside, and hold no NUL (which would cut the path the system is given short).
bool safeRelativeName(const std::string& name) {
  // The last two tests reject a name that climbs out of the bundle even when it is already clean.
  return cleanPath(name) == name && !name.starts_with('/') && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos && name != ".." && !name.starts_with("../");
}

std::string leafOf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  // A name with no slash is its own leaf.
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

class Comparison {
 public:
  Comparison(const ZipReader& zip, std::string candidate)
      : zip_(zip), candidate_(std::move(candidate)), buffer_(std::make_unique<char[]>(hashBufferSize)) {}

  // findExtras runs only after every entry has been compared, because it relies on names_ holding
  // each file and link that was checked.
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
    // A candidate that is itself a link fails here because of O_NOFOLLOW; root_ keeps alive the
    // descriptor the cursor works from.
    if (!folders_) {
      Fd root(::open(candidate_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!root) return std::unexpected(systemError("lstat", candidate_, errno));
      root_ = std::move(root);
      folders_.emplace(root_.get(), candidate_);
    }
    return &*folders_;
  }

  Result<> compareEntry(std::uint64_t index, const EntryInfo& entry) {
    // Folders are not compared one by one, and findExtras accepts any folder, so an empty folder
    // present on only one side passes.
    if (entry.name.starts_with(resourceForkPrefix) || entry.kind == EntryKind::directory) return {};
    // Entries outside the application prefix, apart from resource-fork ones, reject the archive as
    // the wrong package.
    if (!entry.name.starts_with(applicationPrefix)) return fail(notOurPackage);
    std::string relative = entry.name.substr(applicationPrefix.size());
    if (!safeRelativeName(relative)) return fail(unsafeName);
    // A second entry with the same relative name fails here; the set also lists the names that
    // findExtras accepts.
    if (!names_.insert(relative).second) return fail(repeatedName);

    const std::string staged = candidate_ + "/" + relative;
    auto cursor = folders();
    if (!cursor) return std::unexpected(cursor.error());
    // The leaf is examined with AT_SYMLINK_NOFOLLOW, so a staged link is described as a link and
    // not as what it points to.
    auto folder = (*cursor)->open(parentPath(relative), false);
    if (!folder) return std::unexpected(systemError("lstat", staged, folder.error().code));
    const std::string leaf = leafOf(relative);
    struct stat status;
    if (::fstatat(*folder, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(systemError("lstat", staged, errno));

    // The entry is opened before the type checks so that a link entry's text can be read.
    auto reader = zip_.openEntry(index, entry.name);
    if (!reader) return std::unexpected(reader.error());
    if (entry.kind == EntryKind::link) return compareLink(*reader, *folder, leaf);

    // The cheap checks on type, size and execute bits come before any data is read; write bits
    // take no part.
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != entry.size ||
        (entry.permissions & 0111) != (status.st_mode & 0111))
      return fail(fileChanged);
    Fd file(::openat(*folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::unexpected(systemError("open", staged, errno));
    // Both digests share buffer_, so the archived one is finished and its reader closed before the
    // staged file is read.
    const auto archived = entryDigest(*reader, entry.size, buffer_.get());
    reader->close();
    const auto onDisk = fileDigest(file.get(), buffer_.get());
    // A digest that could not be computed counts as changed content, just as any difference does.
    if (!archived || !onDisk || *archived != *onDisk) return fail(contentChanged);
    return {};
  }

  Result<> compareLink(EntryReader& reader, int folder, const std::string& leaf) {
    auto text = readLinkText(reader);
    reader.close();
    if (!text) return fail(linkChanged);
    // readlinkat truncates without saying so, so one byte more than maxLinkText is offered; a
    // result longer than maxLinkText means the staged text is too long.
    std::string staged(maxLinkText + 1, '\0');
    const ssize_t length = ::readlinkat(folder, leaf.c_str(), staged.data(), staged.size());
    if (length < 0 || static_cast<size_t>(length) > maxLinkText) return fail(linkChanged);
    staged.resize(static_cast<size_t>(length));
    if (staged != *text) return fail(linkChanged);
    return {};
  }

  // Nothing but folders may exist in the staged tree beyond what the archive named.
  Result<> findExtras() {
    auto cursor = folders();
    if (!cursor) return std::unexpected(cursor.error());
    // Folders still to list, as names relative to the candidate, where the empty name is its root;
    // the vector is used as a stack.
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
      const std::string folderName = std::move(pending.back());
      pending.pop_back();
      auto folder = (*cursor)->open(folderName, false);
      if (!folder) return std::unexpected(systemError("open", folder.error().path, folder.error().code));
      const std::string folderPath = (*cursor)->absolute(folderName);

      // The listing works on a duplicate descriptor because closedir closes the one it was given,
      // and the cursor's descriptor must stay open.
      const int listing = ::dup(*folder);
      if (listing < 0) return std::unexpected(systemError("open", folderPath, errno));
      std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
      if (!dir) {
        ::close(listing);
        return std::unexpected(systemError("open", folderPath, errno));
      }
      ::rewinddir(dir.get());
      while (true) {
        // readdir returns null both at the end and on error, and only a cleared errno tells the
        // two apart.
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
        // Some file systems leave d_type unknown; fstatat then decides, without following a link.
        if (item->d_type == DT_UNKNOWN) {
          struct stat status;
          if (::fstatat(*folder, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(systemError("lstat", (*cursor)->absolute(relative), errno));
          isFolder = S_ISDIR(status.st_mode);
        }
        // Folders are descended into; links, even links to folders, and every other item must be
        // among the names the archive gave.
        if (isFolder) {
          pending.push_back(relative);
        } else if (!names_.contains(relative)) {
          return fail(extraFile);
        }
      }
    }
    return {};
  }

  const ZipReader& zip_;
  std::string candidate_;
  std::unique_ptr<char[]> buffer_;
  Fd root_;
  std::optional<FolderCursor> folders_;
  std::unordered_set<std::string> names_;
};

}  // namespace

// The archive stays open for the whole comparison and is closed when zip goes out of scope.
Result<> verifyCandidateArchive(const std::string& archivePath, const std::string& candidate) {
  auto zip = ZipReader::open(archivePath);
  if (!zip) return std::unexpected(zip.error());
  return Comparison(*zip, candidate).run();
}

}  // namespace updater
