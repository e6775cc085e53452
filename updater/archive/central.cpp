/*
 * Finds a zip archive's central directories from its tail bytes alone and walks their records
 * through the caller's ReadAt. forEachDirectoryPlace yields every end record in the tail,
 * following a ZIP64 locator to its ZIP64 end record. walkRecords then steps through one directory
 * through a Window holding one chunk. storedDifferences compares each readable directory with the
 * names the reader reported, and directoryAsRead and namesAsStored build on its choice.
 */
#include "updater/archive/central.h"

#include <algorithm>
#include <string_view>

namespace updater::archive {
namespace {

// Four-byte signatures of the end record, the ZIP64 locator, the ZIP64 end record and a central
// directory record.
constexpr std::string_view endMagic("PK\x05\x06", 4);
constexpr std::string_view locatorMagic("PK\x06\x07", 4);
constexpr std::string_view end64Magic("PK\x06\x06", 4);
constexpr std::string_view recordMagic("PK\x01\x02", 4);

constexpr std::size_t endLength = 22;
constexpr std::size_t locatorLength = 20;
constexpr std::size_t end64Length = 56;
constexpr std::size_t recordLength = 46;
// Where the reader looks for the end record: the longest comment, the record
// and a ZIP64 locator before it.
constexpr std::uint64_t tailLength = 65535 + endLength + locatorLength;

constexpr std::uint16_t unicodePathTag = 0x7075;
constexpr std::uint16_t zip64Tag = 0x0001;
// A 32-bit size or offset holding this value is read from the ZIP64 extra field instead.
constexpr std::uint64_t saturated32 = 0xFFFFFFFF;

// Assembles `width` bytes at `at` little-endian, highest byte first: bytes 34 12 (hex) with width
// 2 give 0x1234. Callers must keep at + width within `bytes`.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Reads the central directory in chunks rather than a record at a time.
class Window {
 public:
  // Only a reference to `read` is kept, so it must outlive the window; `end` is where the
  // directory stops.
  Window(const ReadAt& read, std::uint64_t end) : read_(read), end_(end) {}

  // The `size` bytes at `offset`, which must lie before the end.
  std::optional<std::string_view> get(std::uint64_t offset, std::size_t size) {
    // Written as a subtraction so offset + size cannot overflow.
    if (offset > end_ || size > end_ - offset) return std::nullopt;
    if (offset < start_ || offset + size > start_ + buffer_.size()) {
      // At least a chunk, or more for a larger request, but cut at the end: offset 1000 with end
      // 1100 reads 100 bytes.
      const std::uint64_t length = std::min<std::uint64_t>(std::max<std::size_t>(size, chunk), end_ - offset);
      buffer_.resize(static_cast<std::size_t>(length));
      if (!read_(offset, buffer_.data(), buffer_.size())) {
        // With the buffer empty, the next non-empty request reads afresh instead of reusing bytes
        // from a failed read.
        buffer_.clear();
        return std::nullopt;
      }
      start_ = offset;
    }
    return std::string_view(buffer_).substr(static_cast<std::size_t>(offset - start_), size);
  }

 private:
  static constexpr std::size_t chunk = 64 * 1024;
  const ReadAt& read_;
  std::uint64_t end_;
  std::uint64_t start_ = 0;
  std::string buffer_;
};

// The Unicode Path field's name: version 1, the CRC-32 of the stored name, the
// name. Left alone when the fields are malformed; the reader refuses those.
std::optional<std::string> unicodePath(std::string_view extra) {
  while (extra.size() >= 4) {
    const auto tag = static_cast<std::uint16_t>(little(extra, 0, 2));
    const auto length = static_cast<std::size_t>(little(extra, 2, 2));
    // A field whose length runs past the extra data ends the search with nothing.
    if (length > extra.size() - 4) return std::nullopt;
    const std::string_view data = extra.substr(4, length);
    // Skips the version byte and the four CRC bytes; the CRC is not compared with the stored name.
    if (tag == unicodePathTag && data.size() >= 5 && data[0] == 1) return std::string(data.substr(5));
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

// The local header offset: the record's own, or where it is saturated, the
// ZIP64 field's, which holds the saturated values in the order uncompressed
// size, compressed size, offset. Absent when that field is missing or short.
std::optional<std::uint64_t> localHeaderOffset(std::string_view header, std::string_view extra) {
  const std::uint64_t offset = little(header, 42, 4);
  if (offset != saturated32) return offset;
  std::size_t skip = 0;
  // Each saturated size shifts the offset 8 bytes further: with both sizes saturated it sits at
  // data byte 16, needing a field of 24 bytes.
  if (little(header, 24, 4) == saturated32) skip += 8;
  if (little(header, 20, 4) == saturated32) skip += 8;
  while (extra.size() >= 4) {
    const auto tag = static_cast<std::uint16_t>(little(extra, 0, 2));
    const auto length = static_cast<std::size_t>(little(extra, 2, 2));
    if (length > extra.size() - 4) return std::nullopt;
    if (tag == zip64Tag) return length >= skip + 8 ? std::optional(little(extra, 4 + skip, 8)) : std::nullopt;
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

std::optional<std::vector<StoredName>> readRecords(const ReadAt& read, std::uint64_t archiveSize,
                                                   const DirectoryPlace& place) {
  std::vector<StoredName> records;
  // Bounded by how many 46-byte records the declared size can hold, so a large count alone
  // reserves little.
  records.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(place.count, place.size / recordLength)));
  const bool whole = walkRecords(read, archiveSize, place, [&](const RecordView& record) {
    records.push_back(StoredName{std::string(record.name), unicodePath(record.extra),
                                 localHeaderOffset(record.header, record.extra)});
    return true;
  });
  if (!whole) return std::nullopt;
  return records;
}

// Each directory the tail leads to, in order, until `visit` returns false.
void forEachDirectory(const ReadAt& read, std::uint64_t archiveSize,
                      const std::function<bool(std::vector<StoredName>&&)>& visit) {
  forEachDirectoryPlace(read, archiveSize, [&](const DirectoryPlace& place) {
    auto directory = readRecords(read, archiveSize, place);
    // An unreadable directory is passed over and the search goes on; otherwise `visit` decides.
    return !directory || visit(std::move(*directory));
  });
}

}  // namespace

void forEachDirectoryPlace(const ReadAt& read, std::uint64_t archiveSize,
                           const std::function<bool(const DirectoryPlace&)>& visit) {
  // Small archives are read whole; larger ones only in their last 65577 bytes.
  const std::uint64_t tailSize = std::min(archiveSize, tailLength);
  std::string tail(static_cast<std::size_t>(tailSize), '\0');
  if (tail.size() < endLength || !read(archiveSize - tailSize, tail.data(), tail.size())) return;
  const std::uint64_t tailStart = archiveSize - tailSize;
  // Tries every signature occurrence with a full 22-byte record after it, comments included,
  // moving one byte on each time.
  for (std::size_t at = tail.find(endMagic); at != std::string::npos && at + endLength <= tail.size();
       at = tail.find(endMagic, at + 1)) {
    DirectoryPlace place;
    place.count = little(tail, at + 10, 2);
    place.size = little(tail, at + 12, 4);
    place.offset = little(tail, at + 16, 4);
    place.end = tailStart + at;
    // The 4 bytes at 4 hold both disk numbers, which must be zero, and the entries on this disk at
    // 8 must equal the total at 10.
    place.singleDisk = little(tail, at + 4, 4) == 0 && little(tail, at + 8, 2) == place.count;
    if (at >= locatorLength && tail.substr(at - locatorLength).starts_with(locatorMagic)) {
      const std::uint64_t end64 = little(tail, at - locatorLength + 8, 8);
      // A ZIP64 end record past the archive, unreadable or unsigned drops this end record entirely
      // rather than falling back to its 32-bit values.
      if (end64 > archiveSize || archiveSize - end64 < end64Length) continue;
      std::string record(end64Length, '\0');
      if (!read(end64, record.data(), record.size()) || !record.starts_with(end64Magic)) continue;
      // Total entries at 32, size at 40, offset at 48; disk numbers at 16 and entries on this disk
      // at 24.
      place.count = little(record, 32, 8);
      place.size = little(record, 40, 8);
      place.offset = little(record, 48, 8);
      place.end = end64;
      place.singleDisk = little(record, 16, 8) == 0 && little(record, 24, 8) == place.count;
    }
    if (!visit(place)) return;
  }
}

bool walkRecords(const ReadAt& read, std::uint64_t archiveSize, const DirectoryPlace& place,
                 const std::function<bool(const RecordView&)>& visit) {
  const std::uint64_t offset = place.offset;
  const std::uint64_t size = place.size;
  // Every record is at least 46 bytes, so a 92-byte directory may declare at most 2 entries.
  if (offset > archiveSize || size > archiveSize - offset || place.count > size / recordLength) return false;
  // The window ends with the declared directory, so no record can run past it.
  Window window(read, offset + size);
  std::uint64_t at = offset;
  for (std::uint64_t i = 0; i < place.count; ++i) {
    const auto fixed = window.get(at, recordLength);
    if (!fixed || !fixed->starts_with(recordMagic)) return false;
    const auto nameLength = static_cast<std::size_t>(little(*fixed, 28, 2));
    const auto extraLength = static_cast<std::size_t>(little(*fixed, 30, 2));
    const auto commentLength = static_cast<std::size_t>(little(*fixed, 32, 2));
    // The whole record at once: fetching a part may refill the window.
    const std::size_t length = recordLength + nameLength + extraLength + commentLength;
    const auto whole = window.get(at, length);
    if (!whole) return false;
    const RecordView record{whole->substr(0, recordLength), whole->substr(recordLength, nameLength),
                            whole->substr(recordLength + nameLength, extraLength)};
    if (!visit(record)) return false;
    at += length;
  }
  return true;
}

std::optional<std::uint64_t> declaredSize(const RecordView& record) {
  const std::uint64_t size = little(record.header, 24, 4);
  if (size != saturated32) return size;
  std::string_view extra = record.extra;
  while (extra.size() >= 4) {
    const auto tag = static_cast<std::uint16_t>(little(extra, 0, 2));
    const auto length = static_cast<std::size_t>(little(extra, 2, 2));
    if (length > extra.size() - 4) return std::nullopt;
    // The uncompressed size comes first in the ZIP64 field, so nothing is skipped before it.
    if (tag == zip64Tag) return length >= 8 ? std::optional(little(extra, 4, 8)) : std::nullopt;
    extra.remove_prefix(4 + length);
  }
  return std::nullopt;
}

std::optional<std::string> unicodePathName(std::string_view extra) { return unicodePath(extra); }

std::vector<std::vector<StoredName>> centralDirectories(const ReadAt& read, std::uint64_t archiveSize) {
  std::vector<std::vector<StoredName>> directories;
  forEachDirectory(read, archiveSize, [&](std::vector<StoredName>&& directory) {
    directories.push_back(std::move(directory));
    return true;
  });
  return directories;
}

std::optional<StoredDifferences> storedDifferences(const ReadAt& read, std::uint64_t archiveSize, std::uint64_t count,
                                                   const std::function<std::string_view(std::uint64_t)>& reported) {
  std::optional<StoredDifferences> chosen;
  std::size_t found = 0;
  forEachDirectoryPlace(read, archiveSize, [&](const DirectoryPlace& place) {
    // One pass per directory, keeping only what differs and the offsets.
    StoredDifferences candidate;
    // A differing count rules the directory out, but the walk still runs so it counts among those
    // found.
    bool agreeing = place.count == count;
    bool everyOffset = true;
    std::vector<std::uint64_t> offsets;
    std::uint64_t index = 0;
    const bool whole = walkRecords(read, archiveSize, place, [&](const RecordView& record) {
      if (agreeing) {
        const std::string_view name = reported(index);
        const bool withNul = record.name.find('\0') != std::string_view::npos;
        // Stored NULs compare as the spaces the reader hands over; lengths are checked first so
        // `name` is never read past its end.
        bool same = record.name.size() == name.size() &&
                    std::equal(record.name.begin(), record.name.end(), name.begin(),
                               [](char stored, char given) { return (stored == '\0' ? ' ' : stored) == given; });
        if (!same) {
          const auto unicode = unicodePath(record.extra);
          same = unicode && *unicode == name;
        }
        agreeing = same;
        if (agreeing && withNul) candidate.nulNames.emplace_back(index, std::string(record.name));
      }
      const auto offset = localHeaderOffset(record.header, record.extra);
      if (!offset) everyOffset = false;
      // Offsets are kept only while every record so far has one and the names still agree.
      if (agreeing && everyOffset) offsets.push_back(*offset);
      ++index;
      return true;
    });
    if (!whole) return true;  // not a directory the reader could have taken
    ++found;
    if (!agreeing) return true;
    const bool withNul = !candidate.nulNames.empty();
    if (everyOffset) candidate.localHeaders = std::move(offsets);
    // The first agreeing directory is kept unless a later one holds a NUL, which replaces it and
    // ends the search.
    if (!chosen || withNul) chosen = std::move(candidate);
    return !withNul;
  });
  // With several directories, which one the reader took is its own affair:
  // its offsets are not ours to use.
  if (chosen && found != 1) chosen->localHeaders.reset();
  return chosen;
}

std::optional<DirectoryAsRead> directoryAsRead(const ReadAt& read, std::uint64_t archiveSize,
                                               const std::vector<std::string>& reported) {
  auto differences = storedDifferences(read, archiveSize, reported.size(),
                                       [&](std::uint64_t index) -> std::string_view { return reported[index]; });
  if (!differences) return std::nullopt;
  // Starts from the reported names and puts the stored bytes back at each NUL index.
  DirectoryAsRead result{reported, std::move(differences->localHeaders)};
  for (auto& [index, name] : differences->nulNames) result.names[index] = std::move(name);
  return result;
}

std::optional<std::vector<std::string>> namesAsStored(const ReadAt& read, std::uint64_t archiveSize,
                                                      const std::vector<std::string>& reported) {
  auto directory = directoryAsRead(read, archiveSize, reported);
  if (!directory) return std::nullopt;
  return std::move(directory->names);
}

}  // namespace updater::archive
