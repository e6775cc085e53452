#include "updater/archive/limits.h"

#include <string_view>

#include "updater/archive/names.h"

namespace updater::archive {
namespace {

// Whether the reader may hand the entry over under a resource-fork name: the
// stored one, or its Unicode Path name, which the reader may prefer. Either
// leaves the entry to the extraction's own count.
bool mayBeSkipped(const RecordView& record) {
  if (record.name.starts_with(resourceForkPrefix)) return true;
  const auto unicode = unicodePathName(record.extra);
  return unicode && unicode->starts_with(resourceForkPrefix);
}

enum class Verdict { within, tooLarge, unreadable };

Verdict judgeSizes(const ReadAt& read, std::uint64_t archiveSize, const DirectoryPlace& place) {
  std::uint64_t total = 0;
  bool tooLarge = false;
  const bool whole = walkRecords(read, archiveSize, place, [&](const RecordView& record) {
    if (mayBeSkipped(record)) return true;
    const auto size = declaredSize(record);
    if (!size) return false;
    if (*size > maxEntrySize || *size > maxTotalSize - total) {
      tooLarge = true;
      return false;
    }
    total += *size;
    return true;
  });
  if (tooLarge) return Verdict::tooLarge;
  return whole ? Verdict::within : Verdict::unreadable;
}

}  // namespace

Result<> checkDeclaredLimits(const ReadAt& read, std::uint64_t archiveSize) {
  // Every end record the reader would try first: it sets aside room for each
  // one's entries before reading them.
  bool tooMany = false;
  forEachDirectoryPlace(read, archiveSize, [&](const DirectoryPlace& place) {
    tooMany = place.singleDisk && place.count > maxEntries;
    return !tooMany;
  });
  if (tooMany) return fail(ErrorCode::tooManyFiles);
  // Which of several directories the reader takes is its own affair: none may
  // break the limits.
  bool tooLarge = false;
  forEachDirectoryPlace(read, archiveSize, [&](const DirectoryPlace& place) {
    tooLarge = place.singleDisk && judgeSizes(read, archiveSize, place) == Verdict::tooLarge;
    return !tooLarge;
  });
  if (tooLarge) return fail(ErrorCode::updateTooLarge);
  return {};
}

}  // namespace updater::archive
