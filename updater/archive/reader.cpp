/*
 * Wraps libzip for read-only archive access, plus direct reads of stored entry data. Opening
 * judges the declared limits through a pread callback, hands the descriptor to the library as a
 * FILE stream, keeps a duplicate for direct reads, and checks every reported name against the
 * stored central directory, keeping the names that hold a NUL and, when unambiguous, the local
 * header offsets. Entries are described and streamed through the library, except that a comparison
 * reads a stored, unencrypted entry straight from the duplicate once its local header checks out.
 * An EntryReader thus reads either a library file or a byte range of that descriptor.
 */
#include "updater/archive/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "updater/archive/central.h"
#include "updater/archive/limits.h"

namespace updater::archive {
namespace {

// MS-DOS attribute bits, in the low byte of the external attributes: read-only and folder.
constexpr std::uint32_t msdosReadOnly = 0x01;
constexpr std::uint32_t msdosDirectory = 0x10;

// A library error that carries a nonzero system code becomes a system error with that errno; any
// other is worded as operation, subject and the library's own message.
Error libraryError(std::string_view operation, std::string_view subject, zip_error_t* error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    return systemError(operation, subject, zip_error_code_system(error));
  std::string text(operation);
  text += ' ';
  text += subject;
  text += ": ";
  text += zip_error_strerror(error);
  return verbatimError(std::move(text));
}

}  // namespace

// Starts as a regular file with no permission bits, which an unknown creator keeps. Example: DOS
// attributes 0x11 give a folder with 0777 minus the write bits, 0555.
EntryInfo describeEntry(std::string name, std::uint64_t size, std::uint8_t creator, std::uint32_t attributes) {
  EntryInfo info{std::move(name), size, EntryKind::regular, 0};
  switch (creator) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      // A Unix mode sits in the high 16 bits; example: attributes 0x81ED0000 give mode 0100755, a
      // regular file with permissions 0755.
      const std::uint32_t mode = attributes >> 16;
      info.permissions = mode & 07777;
      switch (mode & S_IFMT) {
        case 0:  // some writers record permission bits only
        case S_IFREG: info.kind = EntryKind::regular; break;
        case S_IFDIR: info.kind = EntryKind::directory; break;
        case S_IFLNK: info.kind = EntryKind::link; break;
        default: info.kind = EntryKind::irregular; break;
      }
      break;
    }
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_VFAT:
    case ZIP_OPSYS_WINDOWS_NTFS:
      if (attributes & msdosDirectory) {
        info.kind = EntryKind::directory;
        info.permissions = 0777;
      } else {
        info.permissions = 0666;
      }
      if (attributes & msdosReadOnly) info.permissions &= ~mode_t{0222};
      break;
    default:
      break;
  }
  if (!info.name.empty() && info.name.back() == '/') info.kind = EntryKind::directory;
  return info;
}

namespace {

// The name the library reports for an entry, as it holds it (no copy).
std::string_view reportedName(zip* archive, std::uint64_t index) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  return name ? std::string_view(name) : std::string_view();
}

}  // namespace

Result<ZipReader> ZipReader::open(const std::string& path) {
  // One open file for the library and for reading the stored names, so both
  // see the same archive.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open", path, errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(systemError("stat", path, error));
  }
  // Reads exactly `size` bytes at `offset`, looping over short reads and retrying on EINTR; an
  // offset beyond off_t, an error or an early end of file gives false.
  const ReadAt readAt = [fd](std::uint64_t offset, char* out, std::size_t size) {
    while (size > 0) {
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
      const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    return true;
  };
  // Before the library parses the directory (and holds every record of it):
  // what the archive declares alone can refuse it.
  if (auto within = checkDeclaredLimits(readAt, static_cast<std::uint64_t>(status.st_size)); !within) {
    ::close(fd);
    return std::unexpected(within.error());
  }
  // Reached only after the limits pass; on success the FILE owns the descriptor, so later failures
  // close it through the stream rather than ::close.
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(systemError("open", path, error));
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);  // owns the file from here
  if (!source) {
    std::fclose(file);
    auto failure = libraryError("open", path, &error);
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // A failed open leaves the source with the caller; freeing it also closes the stream.
    zip_source_free(source);
    auto failure = libraryError("open", path, &error);
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  zip_error_fini(&error);
  // Our own descriptor for stored data: the library's stream keeps its offset.
  base::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) {
    const int failure = errno;
    // Discarding the archive releases the source and with it the stream and its descriptor.
    zip_discard(archive);
    return std::unexpected(systemError("open", path, failure));
  }
  // Built now so that any failure below discards the archive through the destructor.
  ZipReader reader(archive, path, std::move(own), static_cast<std::uint64_t>(status.st_size));

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    if (!zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW))
      return std::unexpected(libraryError("read", path, zip_get_error(archive)));
  }
  // Compared name by name with the stored directory; only the names that hold
  // a NUL are kept, not a copy of every name.
  auto stored = storedDifferences(readAt, static_cast<std::uint64_t>(status.st_size),
                                  count < 0 ? 0 : static_cast<std::uint64_t>(count),
                                  [archive](std::uint64_t index) { return reportedName(archive, index); });
  // A failed comparison refuses the archive as a whole, with one message whatever the cause.
  if (!stored) {
    return fail(verbatimError("read " + path + ": entry names differ from those the central directory stores"));
  }
  reader.nulNames_ = std::move(stored->nulNames);
  // An empty optional here makes storedDataOffset, and so every direct read, decline.
  reader.localHeaders_ = std::move(stored->localHeaders);
  return reader;
}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      size_(other.size_),
      nulNames_(std::move(other.nulNames_)),
      localHeaders_(std::move(other.localHeaders_)) {}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t ZipReader::entryCount() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<EntryInfo> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The index is checked against the count before the library sees it; a missing name or size is
  // reported as the library's current error.
  if (index >= entryCount() || zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
    return std::unexpected(libraryError("read", path_, zip_get_error(archive_)));
  std::uint8_t creator = 0;
  std::uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &creator, &attributes) != 0)
    return std::unexpected(libraryError("read", stat.name, zip_get_error(archive_)));
  // The name as stored: the library's copy has every NUL turned into a space.
  const auto withNul = std::lower_bound(nulNames_.begin(), nulNames_.end(), index,
                                        [](const auto& stored, std::uint64_t at) { return stored.first < at; });
  std::string name = withNul != nulNames_.end() && withNul->first == index ? withNul->second : std::string(stat.name);
  return describeEntry(std::move(name), stat.size, creator, attributes);
}

Result<EntryReader> ZipReader::openEntry(std::uint64_t index, const std::string& name) const {
  // Flags 0 read decompressed data, so the library's CRC-32 and size checks apply at the end.
  zip_file* file = zip_fopen_index(archive_, index, 0);
  if (!file) return std::unexpected(libraryError("open", name, zip_get_error(archive_)));
  return EntryReader(file, name);
}

std::optional<std::uint64_t> ZipReader::storedDataOffset(std::uint64_t index, std::uint64_t length) const {
  constexpr std::size_t headerLength = 30;
  constexpr std::uint16_t encrypted = 0x0001;
  if (!localHeaders_ || index >= localHeaders_->size()) return std::nullopt;
  const std::uint64_t at = (*localHeaders_)[index];
  unsigned char header[headerLength];
  if (at > size_ || size_ - at < headerLength || ::pread(file_.get(), header, headerLength, static_cast<off_t>(at)) !=
                                                      static_cast<ssize_t>(headerLength))
    return std::nullopt;
  // Header fields are little-endian: flags at 6, method at 8, name and extra-field lengths at 26
  // and 28.
  const auto u16 = [&](std::size_t offset) { return static_cast<std::uint16_t>(header[offset] | header[offset + 1] << 8); };
  if (header[0] != 'P' || header[1] != 'K' || header[2] != 3 || header[3] != 4) return std::nullopt;
  if ((u16(6) & encrypted) != 0 || u16(8) != ZIP_CM_STORE) return std::nullopt;
  // The data follows the local header's own name and extra field, as the library reads it.
  const std::uint64_t data = at + headerLength + u16(26) + u16(28);
  // Example: a header at 1000 with a 20-byte name and an 8-byte extra field puts data at 1058; it
  // must leave `length` bytes before the archive's end.
  if (data > size_ || size_ - data < length) return std::nullopt;
  return data;
}

std::optional<std::uint64_t> ZipReader::storedBytesAt(std::uint64_t index, std::uint64_t length) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The central directory must agree too: stored, unencrypted and exactly `length` compressed
  // bytes, each field reported valid.
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_METHOD) ||
      stat.comp_method != ZIP_CM_STORE || !(stat.valid & ZIP_STAT_ENCRYPTION_METHOD) ||
      stat.encryption_method != ZIP_EM_NONE || !(stat.valid & ZIP_STAT_COMP_SIZE) || stat.comp_size != length)
    return std::nullopt;
  return storedDataOffset(index, length);
}

Result<EntryReader> ZipReader::openEntryForComparison(std::uint64_t index, const std::string& name) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  const bool stored = zip_stat_index(archive_, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_METHOD) &&
                      stat.comp_method == ZIP_CM_STORE && (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                      stat.encryption_method == ZIP_EM_NONE;
  // A usable local header gives a direct range read from the kept descriptor, bypassing the
  // library.
  if (stored && (stat.valid & ZIP_STAT_COMP_SIZE)) {
    if (const auto data = storedDataOffset(index, stat.comp_size))
      return EntryReader(file_.get(), *data, stat.comp_size, name);
  }
  // Otherwise a stored entry is still read raw, skipping the library's decompression layer; any
  // other entry is decompressed with its checks.
  zip_file* file = zip_fopen_index(archive_, index, stored ? ZIP_FL_COMPRESSED : 0);
  if (!file) return std::unexpected(libraryError("open", name, zip_get_error(archive_)));
  return EntryReader(file, name);
}

EntryReader::EntryReader(EntryReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      name_(std::move(other.name_)),
      archive_(std::exchange(other.archive_, -1)),
      offset_(other.offset_),
      remaining_(std::exchange(other.remaining_, 0)) {}

EntryReader::~EntryReader() { close(); }

void EntryReader::close() {
  // Whatever the library still has to say surfaced at the end of reading.
  if (file_) zip_fclose(std::exchange(file_, nullptr));
}

Result<size_t> EntryReader::read(char* buffer, size_t size) {
  if (archive_ >= 0) {
    // Reads are capped by what remains of the range; example: 10 bytes left and a 64-byte request
    // ask for 10, and the next call returns 0.
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(size, remaining_));
    if (wanted == 0) return 0;
    ssize_t n;
    do {
      n = ::pread(archive_, buffer, wanted, static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(systemError("read", name_, errno));
    // Zero from pread before the range is done means the file is shorter than the entry claimed.
    if (n == 0) return fail(verbatimError("read " + name_ + ": the archive ends inside the entry"));
    offset_ += static_cast<std::uint64_t>(n);
    remaining_ -= static_cast<std::uint64_t>(n);
    return static_cast<size_t>(n);
  }
  // The library returns 0 at the entry's end, where its own checks can fail instead.
  const zip_int64_t n = zip_fread(file_, buffer, size);
  if (n < 0) return std::unexpected(libraryError("read", name_, zip_file_get_error(file_)));
  return static_cast<size_t>(n);
}

}  // namespace updater::archive
