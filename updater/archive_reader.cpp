/*
 * Wraps libzip for reading. ZipReader opens an archive read-only, reports its entry count and
 * describes each entry by index, and EntryReader streams one entry's decompressed data.
 * describeEntry turns a stored name, size, creator system and external attributes into a kind and
 * permission bits. libraryError turns libzip's error records into the program's Error. An
 * EntryReader comes from openEntry, is read until read returns zero, and is then closed.
 */
#include "updater/archive_reader.h"

#include <sys/stat.h>
#include <zip.h>

#include <utility>

namespace updater::archive {
namespace {

// MS-DOS attribute bits, held in the low byte of the external attributes by DOS and Windows
// creators.
constexpr std::uint32_t msdosReadOnly = 0x01;
constexpr std::uint32_t msdosDirectory = 0x10;

// Errors that libzip traces to a system call keep their errno through systemError; any other
// becomes text of the form "read <subject>: <libzip message>".
Error libraryError(std::string_view operation, std::string_view subject, zip_error_t* error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    return systemError(operation, subject, zip_error_code_system(error));
  std::string text(operation);
  text += ' ';
  text += subject;
  text += ": ";
  text += zip_error_strerror(error);
  return Error{std::move(text)};
}

}  // namespace

EntryInfo describeEntry(std::string name, std::uint64_t size, std::uint8_t creator, std::uint32_t attributes) {
  EntryInfo info{std::move(name), size, EntryKind::regular, 0};
  switch (creator) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X: {
      // Unix creators keep st_mode in the upper 16 bits: attributes 0x81ED0000 give mode 0100755,
      // a regular file with permissions 0755.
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
    // DOS-style creators carry no Unix mode, so folders get 0777 and files 0666; the read-only bit
    // then clears the write bits, leaving a read-only file at 0444.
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
    // Any other creator leaves a regular entry with no permission bits.
    default:
      break;
  }
  // A trailing slash marks a folder, whatever the attributes said.
  if (!info.name.empty() && info.name.back() == '/') info.kind = EntryKind::directory;
  return info;
}

Result<ZipReader> ZipReader::open(const std::string& path) {
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    zip_error_t error;
    // zip_open gives only an integer code, so it is wrapped in an error record to get libzip's
    // text, and the record is released afterwards.
    zip_error_init_with_code(&error, code);
    auto failure = libraryError("open", path, &error);
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  return ZipReader(archive, path);
}

// The source is left without an archive, so its destructor discards nothing.
ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), path_(std::move(other.path_)) {}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t ZipReader::entryCount() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  // A count that libzip cannot give is reported as zero entries.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<EntryInfo> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // The name's raw bytes are kept as stored, and an entry whose name or size libzip does not know
  // is a read error.
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
      !(stat.valid & ZIP_STAT_SIZE))
    return std::unexpected(libraryError("read", path_, zip_get_error(archive_)));
  std::uint8_t creator = 0;
  std::uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &creator, &attributes) != 0)
    return std::unexpected(libraryError("read", stat.name, zip_get_error(archive_)));
  return describeEntry(stat.name, stat.size, creator, attributes);
}

Result<EntryReader> ZipReader::openEntry(std::uint64_t index, const std::string& name) const {
  zip_file* file = zip_fopen_index(archive_, index, 0);
  if (!file) return std::unexpected(libraryError("open", name, zip_get_error(archive_)));
  return EntryReader(file, name);
}

EntryReader::EntryReader(EntryReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), name_(std::move(other.name_)) {}

// The destructor goes through close, which empties file_ first, so closing twice does no harm.
EntryReader::~EntryReader() { close(); }

void EntryReader::close() {
  // Whatever the library still has to say surfaced at the end of reading.
  if (file_) zip_fclose(std::exchange(file_, nullptr));
}

Result<size_t> EntryReader::read(char* buffer, size_t size) {
  // A negative count is a library failure, and zero means the entry's data is used up.
  const zip_int64_t n = zip_fread(file_, buffer, size);
  if (n < 0) return std::unexpected(libraryError("read", name_, zip_file_get_error(file_)));
  return static_cast<size_t>(n);
}

}  // namespace updater::archive
