#include "updater/archive/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/path.h"
#include "updater/archive/fs.h"
#include "updater/archive/limits.h"
#include "updater/archive/names.h"
#include "updater/archive/paths.h"
#include "updater/archive/reader.h"

namespace updater {
namespace {

using namespace archive;

constexpr size_t copyBufferSize = 256 * 1024;

// A link found in the archive; created only after every other entry.
struct Link {
  std::string name;      // absolute path of the link to create
  std::string relative;  // the same, relative to the extraction folder
  std::string target;    // the link text as stored
};

// An archive name N is safe when it has no "\" or NUL, is relative, is already
// in its clean form (a trailing "/" aside) and lies inside the application.
bool safeName(const std::string& name) {
  if (name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) return false;
  if (name.starts_with('/')) return false;
  std::string_view bare(name);
  if (bare.ends_with('/')) bare.remove_suffix(1);
  if (base::cleanPath(name) != bare) return false;
  return name.starts_with(applicationPrefix);
}

// The link text may only name something inside the application folder, judged
// lexically from the link's own folder.
bool safeLinkText(const std::string& entryName, const std::string& text) {
  if (text.starts_with('/') || text.find('\\') != std::string::npos || text.find('\0') != std::string::npos)
    return false;
  const std::string lands = base::cleanPath(parentPath(entryName) + "/" + text);
  return lands == applicationFolder || lands.starts_with(applicationPrefix);
}

std::unexpected<Error> folderError(std::string_view operation, const FolderCursor::Failure& failure) {
  return std::unexpected(systemError(operation, failure.path, failure.code));
}

class Extraction {
 public:
  Extraction(const ZipReader& zip, base::UniqueFd root, std::string rootPath)
      : zip_(zip), root_(std::move(root)), rootPath_(std::move(rootPath)), folders_(root_.get(), rootPath_),
        buffer_(std::make_unique<char[]>(copyBufferSize)) {}

  Result<ExtractedTree> run() {
    // Declared counts and sizes were judged when the archive was opened; these
    // running checks hold the reader to what it actually hands over.
    const std::uint64_t count = zip_.entryCount();
    if (count > maxEntries) return fail(ErrorCode::tooManyFiles);
    // Room for the record at once: growing it by doubling would hold two
    // copies at the moment of each move.
    extracted_.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t index = 0; index < count; ++index) {
      auto entry = zip_.entry(index);
      if (!entry) return std::unexpected(entry.error());
      if (auto handled = extractEntry(index, *entry); !handled) return std::unexpected(handled.error());
    }
    if (auto created = createLinks(); !created) return std::unexpected(created.error());
    if (auto chains = checkLinkChains(); !chains) return std::unexpected(chains.error());
    return std::move(extracted_);
  }

 private:
  Result<> extractEntry(std::uint64_t index, const EntryInfo& entry) {
    if (entry.name.starts_with(resourceForkPrefix)) return {};
    if (!safeName(entry.name)) return fail(ErrorCode::unsafeArchivePath);
    if (entry.size > maxEntrySize || entry.size > maxTotalSize - total_) return fail(ErrorCode::updateTooLarge);
    total_ += entry.size;

    std::string relative = base::cleanPath(entry.name);
    if (entry.kind == EntryKind::directory) {
      if (auto folder = folders_.open(relative, true); !folder) return folderError("mkdir", folder.error());
      return {};
    }
    const std::string parent = parentPath(relative);
    auto folder = folders_.open(parent, true);
    if (!folder) return folderError("mkdir", folder.error());

    switch (entry.kind) {
      case EntryKind::link: return recordLink(index, entry, std::move(relative));
      case EntryKind::regular: return writeFile(index, entry, *folder, relative);
      default: return fail(ErrorCode::badFileType);
    }
  }

  Result<> recordLink(std::uint64_t index, const EntryInfo& entry, std::string relative) {
    auto reader = zip_.openEntry(index, entry.name);
    if (!reader) return fail(ErrorCode::brokenArchiveLink);
    auto text = readLinkText(*reader);
    if (!text) return fail(ErrorCode::brokenArchiveLink);
    if (!safeLinkText(entry.name, *text)) return fail(ErrorCode::linkLeavesApplication);
    extracted_.entries.push_back(
        ExtractedEntry{std::string(relative.substr(applicationPrefix.size())), true, 0, 0, {}, std::nullopt, *text});
    links_.push_back(Link{joinPath(rootPath_, relative), std::move(relative), std::move(*text)});
    return {};
  }

  Result<> writeFile(std::uint64_t index, const EntryInfo& entry, int folder, const std::string& relative) {
    auto reader = zip_.openEntry(index, entry.name);
    if (!reader) return std::unexpected(reader.error());

    const std::string path = joinPath(rootPath_, relative);
    const std::string leaf = relative.substr(relative.rfind('/') + 1);
    const mode_t mode = entry.permissions & 0755;
    base::UniqueFd out(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) return std::unexpected(systemError("open", path, errno));
    // The creation mask may have narrowed the bits; set exactly these again.
    if (::fchmod(out.get(), mode) != 0) return std::unexpected(systemError("chmod", path, errno));

    // One byte more than declared is enough to notice an entry that is longer.
    std::uint64_t remaining = entry.size + 1;
    std::uint64_t copied = 0;
    std::optional<Error> copyError;
    // A stored entry's bytes are compared where they lie in the archive; any
    // other's data is digested as it is written.
    const auto archivedAt = zip_.storedBytesAt(index, entry.size);
    StreamDigest digest;
    while (remaining > 0) {
      auto n = reader->read(buffer_.get(), std::min<std::uint64_t>(remaining, copyBufferSize));
      if (!n) {
        copyError = n.error();
        break;
      }
      if (*n == 0) break;
      if (!writeFully(out.get(), buffer_.get(), *n)) {
        copyError = systemError("write", path, errno);
        break;
      }
      if (!archivedAt) digest.update(buffer_.get(), *n);
      copied += *n;
      remaining -= *n;
    }
    const int closeError = out.close();
    reader->close();
    if (copyError) return std::unexpected(*copyError);
    if (closeError != 0) return std::unexpected(systemError("close", path, closeError));
    if (copied != entry.size) return fail(ErrorCode::archivedSizeChanged);
    ExtractedEntry made{relative.substr(applicationPrefix.size()), false, entry.size, entry.permissions & 0111, {},
                        archivedAt, {}};
    if (!archivedAt) {
      const auto sum = digest.finish();
      if (!sum) return fail(verbatimError("sha256 " + path + ": the digest could not be computed"));
      made.digest = *sum;
    }
    extracted_.entries.push_back(std::move(made));
    return {};
  }

  Result<> createLinks() {
    FolderCursor folders(root_.get(), rootPath_);
    for (const Link& link : links_) {
      const std::string operation = "symlink " + link.target;
      // A link may not be planted through another link created just before.
      auto folder = folders.open(parentPath(link.relative), false);
      if (!folder) return std::unexpected(systemError(operation, link.name, folder.error().code));
      const std::string leaf = link.relative.substr(link.relative.rfind('/') + 1);
      int result;
      do {
        result = ::symlinkat(link.target.c_str(), *folder, leaf.c_str());
      } while (result != 0 && errno == EINTR);
      if (result != 0) return std::unexpected(systemError(operation, link.name, errno));
    }
    return {};
  }

  // Lexically safe links can still combine into a path out of the application
  // (a -> "..", b -> "a/.."): resolve each created link fully and compare with
  // the application folder as written.
  Result<> checkLinkChains() {
    const std::string base = joinPath(rootPath_, applicationFolder);
    for (const Link& link : links_) {
      std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.name.c_str(), nullptr), &std::free);
      if (!resolved) return std::unexpected(systemError("realpath", link.name, errno));
      const auto relative = relativePath(base, resolved.get());
      if (!relative || *relative == ".." || relative->starts_with("../")) return fail(ErrorCode::unsafeLinkChain);
    }
    return {};
  }

  const ZipReader& zip_;
  base::UniqueFd root_;
  std::string rootPath_;
  FolderCursor folders_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t total_ = 0;
  std::vector<Link> links_;
  ExtractedTree extracted_;
};

}  // namespace

Result<ExtractedTree> extractOnlineZip(const std::string& archivePath, const std::string& jobDirectory) {
  auto zip = ZipReader::open(archivePath);
  if (!zip) return std::unexpected(zip.error());

  const std::string online = joinPath(jobDirectory, "online");
  if (::mkdir(online.c_str(), 0700) != 0) return std::unexpected(systemError("mkdir", online, errno));
  base::UniqueFd root(::open(online.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(systemError("open", online, errno));

  auto extracted = Extraction(*zip, std::move(root), online).run();
  if (extracted) extracted->archive = archivePath;
  return extracted;
}

}  // namespace updater
