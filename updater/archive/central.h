#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The entry names of a zip archive exactly as its central directory stores
// them. The zip reader hands names over as C strings with every NUL turned
// into a space, so "Quintark.app/a\0b" would reach the name check as the
// harmless "Quintark.app/a b"; these plain functions over the archive's bytes
// recover what was stored.
namespace updater::archive {

// Reads exactly `size` bytes at `offset` into `out`; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, char* out, std::size_t size)>;

// One central directory record's names.
struct StoredName {
  std::string name;                        // the name field, byte for byte
  std::optional<std::string> unicodeName;  // an Info-ZIP Unicode Path field (0x7075), which the reader may prefer
  std::optional<std::uint64_t> localHeader;  // where the entry's local header begins (through its ZIP64 field)
};

// One central directory record as it lies in the archive: its fixed part (46
// bytes), its name and its extra field; valid until the walk moves on.
struct RecordView {
  std::string_view header;
  std::string_view name;
  std::string_view extra;
};

// Where an end record says its directory lies, as found in the tail (through
// its ZIP64 end record where a locator comes right before it), with whether
// its disk fields are those of a single-disk archive, the only kind the
// reader takes.
struct DirectoryPlace {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // where the end record itself begins
  bool singleDisk = false;
};

// Each end record in the last 65577 bytes, in order, until `visit` returns
// false: every one the reader itself would try. Reads only the tail.
void forEachDirectoryPlace(const ReadAt& read, std::uint64_t archiveSize,
                           const std::function<bool(const DirectoryPlace&)>& visit);

// Visits the directory's records in order, one 64 KiB chunk held at a time.
// True when every record was there and well-formed and `visit` never
// returned false.
bool walkRecords(const ReadAt& read, std::uint64_t archiveSize, const DirectoryPlace& place,
                 const std::function<bool(const RecordView&)>& visit);

// A record's declared uncompressed size, through its ZIP64 field when the
// record's own is saturated; none when that field is missing or short.
std::optional<std::uint64_t> declaredSize(const RecordView& record);

// The Info-ZIP Unicode Path name a record carries, if any.
std::optional<std::string> unicodePathName(std::string_view extra);

// Every central directory the archive's tail leads to, in the order found:
// each end-of-central-directory record in the last 65577 bytes (an archive
// comment can imitate one), through a ZIP64 locator when one precedes it,
// whose records can all be read. The reader picked one of them.
std::vector<std::vector<StoredName>> centralDirectories(const ReadAt& read, std::uint64_t archiveSize);

// The names to judge for the names the reader `reported`, in entry order: the
// reported name, or the stored bytes where the stored name holds a NUL. Taken
// from a central directory that agrees with the reader on every entry (a name
// with NULs read as spaces, or its Unicode Path name); where several agree,
// one that holds a NUL wins. Nothing when none agrees.
std::optional<std::vector<std::string>> namesAsStored(const ReadAt& read, std::uint64_t archiveSize,
                                                      const std::vector<std::string>& reported);

// What the reader's directory of `count` entries, whose names `reported`
// gives by index, differs in from the stored one, without a copy of either:
// the stored names that hold a NUL (the reader hands them over with spaces),
// by index, and each entry's local header offset when the tail leads to one
// directory only (then it is the one the reader took). The directory is
// chosen as below; nothing when none agrees.
struct StoredDifferences {
  std::vector<std::pair<std::uint64_t, std::string>> nulNames;  // by increasing index
  std::optional<std::vector<std::uint64_t>> localHeaders;
};
std::optional<StoredDifferences> storedDifferences(const ReadAt& read, std::uint64_t archiveSize, std::uint64_t count,
                                                   const std::function<std::string_view(std::uint64_t)>& reported);

// The same, with each entry's local header offset when the tail leads to one
// directory only: then it is the one the reader took, and its offsets are the
// reader's too. With several, which one the reader took is its own affair.
struct DirectoryAsRead {
  std::vector<std::string> names;
  std::optional<std::vector<std::uint64_t>> localHeaders;
};
std::optional<DirectoryAsRead> directoryAsRead(const ReadAt& read, std::uint64_t archiveSize,
                                               const std::vector<std::string>& reported);

}  // namespace updater::archive
