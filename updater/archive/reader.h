#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater/archive/fs.h"
#include "updater/system/error.h"

struct zip;
struct zip_file;

// Read access to a zip archive through libzip: the central directory in order,
// each entry's name exactly as stored (the library alone turns a NUL into a
// space), its kind and mode as its creator system records them, and entry data
// streamed with the library's own CRC-32 and size checks in force.
namespace updater::archive {

enum class EntryKind { directory, regular, link, irregular };

struct EntryInfo {
  std::string name;       // as stored, byte for byte (a NUL included)
  std::uint64_t size = 0;  // declared uncompressed size
  EntryKind kind = EntryKind::regular;
  mode_t permissions = 0;  // the permission bits (07777) the archive records
};

// Kind and permission bits from the creator system and external attributes:
// Unix and macOS creators keep a Unix mode in the high half, FAT, VFAT and NTFS
// creators MS-DOS attributes; other creators record no permission bits. A name
// ending in "/" is always a folder.
EntryInfo describeEntry(std::string name, std::uint64_t size, std::uint8_t creator, std::uint32_t attributes);

class EntryReader;

class ZipReader {
 public:
  // Opens read-only; the archive is closed (never written) on destruction.
  static Result<ZipReader> open(const std::string& path);
  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  std::uint64_t entryCount() const;
  Result<EntryInfo> entry(std::uint64_t index) const;
  Result<EntryReader> openEntry(std::uint64_t index, const std::string& name) const;
  // The same for a comparison against a copy that was extracted with every
  // check in force: a stored entry's bytes come as they lie in the archive,
  // without a second CRC-32 over them, and where the directory gives its local
  // header's place, read straight from the file rather than through the
  // library's layers. The archive itself is the one whose signed digest was
  // checked; each byte is still compared, and its length still checked by the
  // caller.
  Result<EntryReader> openEntryForComparison(std::uint64_t index, const std::string& name) const;
  // Where a stored (not compressed), unencrypted entry's `length` bytes lie in
  // the archive, when the directory is unambiguous and the entry's stored
  // length is `length`: such bytes can be compared where they lie.
  std::optional<std::uint64_t> storedBytesAt(std::uint64_t index, std::uint64_t length) const;

 private:
  ZipReader(zip* archive, std::string path, base::UniqueFd file, std::uint64_t size)
      : archive_(archive), path_(std::move(path)), file_(std::move(file)), size_(size) {}
  // Where a stored entry's `length` bytes begin, from its local header; none
  // when the header is not one of a stored, unencrypted entry.
  std::optional<std::uint64_t> storedDataOffset(std::uint64_t index, std::uint64_t length) const;

  zip* archive_;
  std::string path_;
  base::UniqueFd file_;             // the archive, for reading stored data directly
  std::uint64_t size_ = 0;
  // The stored names the library hands over with spaces for NULs, by increasing index.
  std::vector<std::pair<std::uint64_t, std::string>> nulNames_;
  std::optional<std::vector<std::uint64_t>> localHeaders_;  // by index, when the directory is unambiguous
};

class EntryReader {
 public:
  EntryReader(EntryReader&& other) noexcept;
  EntryReader& operator=(EntryReader&&) = delete;
  ~EntryReader();

  // Up to `size` bytes; 0 at the end. The end is where the library compares
  // the CRC-32 and size with the recorded ones, so a mismatch fails here.
  Result<size_t> read(char* buffer, size_t size);
  void close();

 private:
  friend class ZipReader;
  EntryReader(zip_file* file, std::string name) : file_(file), name_(std::move(name)) {}
  // A stored entry's bytes read straight from the archive file.
  EntryReader(int archive, std::uint64_t offset, std::uint64_t length, std::string name)
      : name_(std::move(name)), archive_(archive), offset_(offset), remaining_(length) {}
  zip_file* file_ = nullptr;
  std::string name_;
  int archive_ = -1;  // owned by the ZipReader
  std::uint64_t offset_ = 0;
  std::uint64_t remaining_ = 0;
};

}  // namespace updater::archive
